"""approx_magnitude, spectral_correlation and estimate_pitch against the library."""

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits, complex_of, float32_bits

# The magnitudes the C++ tests pin; the last pair lies halfway between two
# floats and the larger weight, just above 0.95, tips it up.
MAGNITUDES = [
    (3, 4, "5"),
    (-4, 3, "5"),
    (-3, -4, "5"),
    (3, 0, "2.8499999"),
    (0, -3, "2.8499999"),
    (1, 1, "1.35"),
    (-2, 2, "2.7"),
    (0, 0, "0"),
    (4415065, 0, "4194312"),
    (0, -4415065, "4194312"),
]


@pytest.mark.parametrize("a, b, expected", MAGNITUDES, ids=lambda v: str(v))
def test_pinned_magnitudes(a, b, expected):
    assert float32_bits(pitchshift.approx_magnitude(a, b)) == float32_bits(np.float32(expected))


def test_magnitudes_match_the_library(library):
    a = library["approx_magnitude/a"]
    b = library["approx_magnitude/b"]
    got = np.array([pitchshift.approx_magnitude(x, y) for x, y in zip(a, b)], np.float32)
    assert_same_bits(got, library["approx_magnitude/out"])


@pytest.mark.parametrize("size", [512, 2048], ids=lambda n: f"n{n}")
def test_correlation_and_estimate_match_the_library(library, size):
    prefix = f"spectral_correlation/{size}"
    x = library[prefix + "/x"]
    window = library[prefix + "/window"]
    corr = pitchshift.spectral_correlation(x, window)
    assert corr.dtype == np.complex64
    assert_same_bits(corr, complex_of(library[prefix + "/re_out"], library[prefix + "/im_out"]))

    (rate,) = library[prefix + "/sample_rate"]
    estimate = pitchshift.estimate_pitch(corr, float(rate))
    assert_same_bits(np.array(estimate, np.float32), library[prefix + "/estimate"])


@pytest.mark.parametrize("seed", range(31, 39), ids=lambda s: f"noise{s}")
def test_estimates_of_noise_match_the_library(library, seed):
    prefix = f"estimate_pitch/noise{seed}"
    corr = complex_of(library[prefix + "/re"], library[prefix + "/im"])
    estimate = pitchshift.estimate_pitch(corr, 8000)
    assert_same_bits(np.array(estimate, np.float32), library[prefix + "/estimate"])


# The hand-made sequences of the C++ estimator tests, n = 512 at 8000 Hz:
# name, {lag: re}, {lag: im}, pitch, mistuning, peak power.
PEAKS = [
    ("SymmetricPeak", {49: 1, 50: 2, 51: 1}, {}, "160", "0", "4"),
    ("LopsidedPeak", {49: 1, 50: 2, 51: 1.5}, {}, "159.58005", "0", "4.0800357"),
    ("EqualMaximaEarliestWins", {40: 1, 80: 1}, {}, "200", "0", "1"),
    ("SecondQuadrant", {49: -0.5, 50: -1, 51: -0.5}, {49: 0.5, 50: 1, 51: 0.5}, "160", "59.999996", "2"),
    ("ThirdQuadrant", {49: -0.5, 50: -1, 51: -0.5}, {49: -0.5, 50: -1, 51: -0.5}, "160", "100", "2"),
    ("ZeroRealPartNegativeImaginary", {}, {49: -0.5, 50: -1, 51: -0.5}, "160", "-40", "1"),
    ("FlatTop", {49: 0.5, 50: 1, 51: 1, 52: 0.5}, {}, "156.86275", "0", "1"),
    ("LowestLagWithLargerLeftNeighbour", {31: 2, 32: 1, 33: 0.5}, {}, "258.06451", "0", "4"),
    ("HighestLagWithLargerRightNeighbour", {159: 0.5, 160: 1, 161: 2}, {}, "49.689442", "0", "4"),
    ("AllZero", {}, {}, "2666.6667", "666.66669", "0"),
]


@pytest.mark.parametrize("name, re, im, pitch, mistuning, power", PEAKS, ids=[p[0] for p in PEAKS])
def test_pinned_estimates(name, re, im, pitch, mistuning, power):
    corr = np.zeros(512, np.complex64)
    for k, v in re.items():
        corr.real[k] = v
    for k, v in im.items():
        corr.imag[k] = v
    estimate = pitchshift.estimate_pitch(corr, 8000)
    assert isinstance(estimate, pitchshift.PitchEstimate)
    assert float32_bits(estimate.pitch) == float32_bits(np.float32(pitch))
    assert float32_bits(estimate.mistuning) == float32_bits(np.float32(mistuning))
    assert float32_bits(estimate.peak_power) == float32_bits(np.float32(power))
