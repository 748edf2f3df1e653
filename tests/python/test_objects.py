"""FrequencyShifter, HilbertTransformer and BandFilter against the C++ objects."""

import copy

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits

SHIFTER_CASES = range(4)
BAND_CASES = range(9)

# Ways to cut a 5000-sample signal into blocks for process().
SPLITS = {
    "one_block": [5000],
    "hilbert_block_edges": [1023, 1, 1024, 1025, 1927],
    "small_blocks": [7] * 714 + [2],
    "with_empty_blocks": [0, 2500, 0, 2500, 0],
}


def in_blocks(obj, x, sizes):
    assert sum(sizes) == len(x)
    pieces, done = [], 0
    for m in sizes:
        pieces.append(obj.process(x[done : done + m]))
        done += m
    return np.concatenate(pieces)


def shifter_case(library, case):
    prefix = f"frequency_shifter/{case}"
    (shift,) = library[prefix + "/shift"]
    return float(shift), library[prefix + "/x"], library[prefix + "/out"]


def band_case(library, case):
    shift = float(library["band_filter/shifts"][case])
    record = int(library["band_filter/records"][case])
    prefix = f"band_filter/{case}"
    return shift, record, library[prefix + "/x"], library[prefix + "/out"]


def made(kind, library, case):
    """A new object of the kind for a case, its input and the library's output."""
    if kind == "FrequencyShifter":
        shift, x, out = shifter_case(library, case)
        return pitchshift.FrequencyShifter(shift), x, out
    if kind == "BandFilter":
        shift, _, x, out = band_case(library, case)
        return pitchshift.BandFilter(shift), x, out
    return pitchshift.HilbertTransformer(), library["hilbert_transformer/x"], library["hilbert_transformer/out"]


OBJECT_CASES = (
    [("FrequencyShifter", c) for c in SHIFTER_CASES]
    + [("BandFilter", c) for c in BAND_CASES]
    + [("HilbertTransformer", 0)]
)
OBJECT_IDS = [f"{kind}-{case}" for kind, case in OBJECT_CASES]


@pytest.mark.parametrize("split", SPLITS)
@pytest.mark.parametrize("kind, case", OBJECT_CASES, ids=OBJECT_IDS)
def test_any_split_gives_the_library_output(library, kind, case, split):
    obj, x, expected = made(kind, library, case)
    got = in_blocks(obj, x, SPLITS[split])
    assert got.dtype == np.float32
    assert_same_bits(got, expected)


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("kind, case", OBJECT_CASES, ids=OBJECT_IDS)
def test_copy_continues_identically(library, kind, case, copier):
    obj, x, expected = made(kind, library, case)
    head = obj.process(x[:1777])
    twin = copier(obj)
    assert type(twin) is type(obj) and twin is not obj
    # The original goes on first, so a copy sharing its state would differ.
    rest = obj.process(x[1777:])
    twin_rest = twin.process(x[1777:])
    assert_same_bits(np.concatenate([head, rest]), expected)
    assert_same_bits(np.concatenate([head, twin_rest]), expected)


@pytest.mark.parametrize("kind, case", OBJECT_CASES, ids=OBJECT_IDS)
def test_in_place_and_out_give_the_same_bits(library, kind, case):
    obj, x, expected = made(kind, library, case)
    buffer = x.copy()
    assert obj.process(buffer[:3000], out=buffer[:3000]) is not None
    out = np.full(2000, np.nan, np.float32)
    returned = obj.process(x[3000:], out=out)
    assert returned.base is out or returned is out
    assert_same_bits(np.concatenate([buffer[:3000], out]), expected)


@pytest.mark.parametrize("kind, case", OBJECT_CASES, ids=OBJECT_IDS)
def test_reset_starts_a_new_signal(library, kind, case):
    obj, x, expected = made(kind, library, case)
    obj.process(library["frequency_shifter/change/x"])
    obj.reset()
    assert_same_bits(obj.process(x), expected)


def test_shift_change_and_reset_to_a_new_shift(library):
    first, second, third, change_at = library["frequency_shifter/change/shifts"]
    change_at = int(change_at)
    x = library["frequency_shifter/change/x"]
    shifter = pitchshift.FrequencyShifter(float(first))
    head = shifter.process(x[:change_at])
    shifter.set_shift(float(second))
    assert shifter.shift == second
    tail = shifter.process(x[change_at:])
    assert_same_bits(np.concatenate([head, tail]), library["frequency_shifter/change/out"])

    shifter.reset(float(third))
    assert shifter.shift == third
    got = shifter.process(library["frequency_shifter/change/x_after_reset"])
    assert_same_bits(got, library["frequency_shifter/change/out_after_reset"])


@pytest.mark.parametrize("case", BAND_CASES, ids=lambda c: f"case{c}")
def test_band_filter_chooses_the_library_record(library, case):
    shift, record, x, expected = band_case(library, case)
    band = pitchshift.BandFilter(0.0)
    band.reset(shift)
    assert band.record == record
    band.process(x[:100])
    band.reset()  # keeps the record, clears the delay line
    assert band.record == record
    assert_same_bits(band.process(x), expected)


def test_delays_are_those_of_the_library(library):
    # An impulse comes out of the band filter's symmetric taps centred on
    # sample 10: the largest output of a lone impulse sits there.
    impulse = np.zeros(64, np.float32)
    impulse[0] = 1
    band = pitchshift.BandFilter(0.0)
    assert int(np.argmax(np.abs(band.process(impulse)))) == pitchshift.BandFilter.delay == 10
    # The Hilbert taps are antisymmetric about sample 15: outputs 15 - d and
    # 15 + d of an impulse are negatives of each other, sample 15 is 0.
    h = pitchshift.HilbertTransformer().process(impulse)
    d = pitchshift.HilbertTransformer.delay
    assert d == 15 and h[d] == 0 and h[d - 1] != 0
    assert np.array_equal(h[d + 1 : 2 * d + 1], -h[d - 1 :: -1])
    assert not h[2 * d + 1 :].any()
    assert pitchshift.FrequencyShifter.delay == 25


# ---- RecordingShifter -------------------------------------------------------


@pytest.mark.parametrize("split", SPLITS)
def test_recording_shifter_gives_the_library_bits_in_any_blocks(library, split):
    x = library["recording_shifter/x"]
    want = library["recording_shifter/out"]
    got = in_blocks(pitchshift.RecordingShifter(-123.5, 44100), x, SPLITS[split])
    assert_same_bits(got, want)


def test_recording_shifter_copy_continues_and_reset_starts_again(library):
    x = library["recording_shifter/x"]
    want = library["recording_shifter/out"]
    s = pitchshift.RecordingShifter(-123.5, 44100)
    s.process(x[:1001])
    c = copy.copy(s)
    assert_same_bits(c.process(x[1001:]), want[1001:])
    s.reset()
    y = x.copy()
    assert_same_bits(s.process(y, out=y), want)


def test_recording_shifter_states_its_limits_and_refuses_beyond_them():
    assert pitchshift.RecordingShifter.band_low_hz(48000) == 20.0
    assert pitchshift.RecordingShifter.band_high_hz(48000) == 21600.0
    assert pitchshift.RecordingShifter.other_sideband_db == 100.0
    assert 30 < pitchshift.RecordingShifter.group_delay(1000, 48000) < 40
    s = pitchshift.RecordingShifter(37, 48000)
    assert (s.shift_hz, s.sample_rate) == (37.0, 48000.0)
    for args in [(24000, 48000), (-30000, 48000), (10, 0), (10, -1), (float("nan"), 48000)]:
        with pytest.raises(ValueError, match="^RecordingShifter: "):
            pitchshift.RecordingShifter(*args)
    with pytest.raises(ValueError, match="half the sample rate"):
        s.set_shift(float("inf"))
    assert s.shift_hz == 37.0
    with pytest.raises(TypeError):
        s.process(np.zeros(10))


def test_from_hz_is_the_shift_over_the_rate_and_the_limit_is_served():
    x = np.sin(np.arange(4000, dtype=np.float32) * np.float32(0.3)).astype(np.float32)
    by_hz = pitchshift.FrequencyShifter.from_hz(20, 8000)
    assert by_hz.shift == np.float32(20 / 8000)
    assert_same_bits(by_hz.process(x), pitchshift.FrequencyShifter(20 / 8000).process(x))
    # The limit itself is served, in both units and both directions.
    for shift in (0.16, -0.16):
        assert pitchshift.FrequencyShifter(shift).shift == np.float32(shift)
    assert pitchshift.FrequencyShifter.from_hz(-1280, 8000).shift == np.float32(-0.16)
