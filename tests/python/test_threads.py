"""Two shifters in two threads give the bits of each alone."""

import concurrent.futures
import copy
import sys
import threading
import time

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits


def run(shifter, x, block, results, key, start):
    start.wait()
    results[key] = np.concatenate(
        [shifter.process(x[i : i + block]) for i in range(0, len(x), block)]
    )


@pytest.mark.parametrize("block", [5000, 997, 13], ids=lambda b: f"blocks_of_{b}")
def test_two_shifters_in_two_threads(library, block):
    cases = [0, 1]
    # Long signals so that the threads overlap: the case input repeated.
    inputs = {c: np.tile(library[f"frequency_shifter/{c}/x"], 20) for c in cases}
    shifters = {c: pitchshift.FrequencyShifter(float(library[f"frequency_shifter/{c}/shift"][0])) for c in cases}
    alone = {c: pitchshift.FrequencyShifter(shifters[c].shift).process(inputs[c]) for c in cases}
    for c in cases:
        assert_same_bits(alone[c][:5000], library[f"frequency_shifter/{c}/out"])

    results, start = {}, threading.Barrier(len(cases))
    threads = [
        threading.Thread(target=run, args=(shifters[c], inputs[c], block, results, c, start))
        for c in cases
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for c in cases:
        assert_same_bits(results[c], alone[c])


def test_one_shifter_refuses_a_second_thread():
    shifter = pitchshift.FrequencyShifter(0.01)
    x = np.zeros(20_000_000, np.float32)
    refused, inside = [], threading.Event()

    def long_call():
        inside.set()
        shifter.process(x)

    worker = threading.Thread(target=long_call)
    worker.start()
    inside.wait()
    # The long call runs without the GIL. reset() and copying hold the GIL
    # throughout, so they cannot collide with the worker's own entry; while
    # the worker is inside, both are refused.
    while worker.is_alive() and len(refused) < 2:
        for probe in (shifter.reset, lambda: copy.copy(shifter)):
            try:
                probe()
            except RuntimeError as e:
                refused.append(str(e))
    worker.join()
    assert len(refused) >= 2 and all("another thread" in e for e in refused)
    shifter.reset()  # free again


def _ran_beside(call, seconds_of_sound):
    """Whether the main thread ran Python code while another thread was
    inside call(x), for x that many seconds of a tone at 44100 Hz.

    The switch interval is set far beyond the test, so a thread holding the
    GIL never hands it over on a timer: the main thread can only run while
    the worker is inside the call if the call itself released the GIL.
    """
    t = np.arange(int(44100 * seconds_of_sound)) / 44100.0
    x = (0.5 * np.sin(2 * np.pi * 220.0 * t)).astype(np.float32)
    state = {"done": False, "beside": 0}
    started = threading.Event()

    def worker():
        started.set()
        call(x)
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        while not state["done"]:
            state["beside"] += 1
            time.sleep(0)  # lets the worker take the GIL back at the call's end
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    return state["beside"] > 0


LONG_CALLS = {
    "pitch_track": lambda x: pitchshift.pitch_track(x, 44100.0),
    "block_track": lambda x: pitchshift.block_track(x, 44100.0),
    "FrequencyShifter.process": lambda x: pitchshift.FrequencyShifter(0.01).process(x),
    "RecordingShifter.process": lambda x: pitchshift.RecordingShifter(100.0, 44100.0).process(x),
    "HilbertTransformer.process": lambda x: pitchshift.HilbertTransformer().process(x),
    "BandFilter.process": lambda x: pitchshift.BandFilter(0.1).process(x),
    "estimate_offset": lambda x: pitchshift.estimate_offset(x, 44100.0),
    "OffsetEstimator.push": lambda x: pitchshift.OffsetEstimator(44100.0).push(x),
}


@pytest.mark.parametrize("name", LONG_CALLS)
def test_a_long_call_releases_the_gil(name):
    # A main thread that the scheduler keeps waiting for the whole call
    # would see nothing; a longer call gives it more room. A call holding
    # the GIL never lets it run, however long.
    assert any(_ran_beside(LONG_CALLS[name], seconds) for seconds in (2, 8, 30)), (
        f"{name} held the GIL for its whole call"
    )


def test_a_pool_of_threads_gives_each_file_its_own_contour():
    # Files tracked in a ThreadPoolExecutor, as a corpus is: each result is
    # that of the file alone, in the order of the files.
    rate = 16000.0
    t = np.arange(int(rate * 1.5)) / rate
    files = [(0.4 * np.sin(2 * np.pi * hz * t)).astype(np.float32) for hz in (110, 180, 260, 330)]
    alone = [pitchshift.pitch_track(x, rate) for x in files]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        pooled = list(pool.map(lambda x: pitchshift.pitch_track(x, rate), files * 3))
    for i, rows in enumerate(pooled):
        assert rows.tobytes() == alone[i % len(files)].tobytes()
    assert len({rows.tobytes() for rows in alone}) == len(files)
