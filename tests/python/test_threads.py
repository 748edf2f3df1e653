"""Two shifters in two threads give the bits of each alone."""

import copy
import threading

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
