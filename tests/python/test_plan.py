"""TransformPlan against the library's per-call bits."""

import threading

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits, complex_of


@pytest.mark.parametrize("size", [2, 4, 16, 512, 16384], ids=lambda n: f"n{n}")
@pytest.mark.parametrize("name", ["fft", "ifft_bitrev"])
def test_transforms_match_the_library(library, name, size):
    prefix = f"{name}/{size}"
    x = complex_of(library[prefix + "/re_in"], library[prefix + "/im_in"])
    plan = pitchshift.TransformPlan(size)
    got = getattr(plan, name)(x)
    assert_same_bits(got, complex_of(library[prefix + "/re_out"], library[prefix + "/im_out"]))


@pytest.mark.parametrize("size", [512, 2048], ids=lambda n: f"n{n}")
def test_correlation_and_pitch_of_block_match_the_library(library, size):
    prefix = f"spectral_correlation/{size}"
    x = library[prefix + "/x"]
    window = library[prefix + "/window"]
    (rate,) = library[prefix + "/sample_rate"]
    plan = pitchshift.TransformPlan(size)
    corr = plan.spectral_correlation(x, window)
    assert_same_bits(corr, complex_of(library[prefix + "/re_out"], library[prefix + "/im_out"]))
    estimate = plan.pitch_of_block(x, window, float(rate))
    assert_same_bits(np.array(estimate, np.float32), library[prefix + "/estimate"])


def test_pitch_of_block_is_the_estimate_of_the_correlation():
    rng = np.random.default_rng(5)
    for size in [8, 64, 1024]:
        plan = pitchshift.TransformPlan(size)
        window = pitchshift.analysis_window(size)
        for _ in range(20):
            x = rng.standard_normal(size).astype(np.float32)
            want = pitchshift.estimate_pitch(pitchshift.spectral_correlation(x, window), 8000)
            got = plan.pitch_of_block(x, window, 8000)
            assert_same_bits(np.array(got, np.float32), np.array(want, np.float32))


def test_one_plan_serves_threads_at_once():
    plan = pitchshift.TransformPlan(1024)
    rng = np.random.default_rng(9)
    blocks = [rng.standard_normal(1024).astype(np.complex64) for _ in range(8)]
    want = [pitchshift.fft(b) for b in blocks]
    got = [None] * len(blocks)

    def work(i):
        for _ in range(50):
            got[i] = plan.fft(blocks[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(blocks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for g, w in zip(got, want):
        assert_same_bits(g, w)


BAD = [
    (lambda: pitchshift.TransformPlan(3), ValueError, "power of two from 2 to 16384, not 3"),
    (lambda: pitchshift.TransformPlan(32768), ValueError, "not 32768"),
    (lambda: pitchshift.TransformPlan(16).fft(np.zeros(8, np.complex64)), ValueError,
     "x has 8 entries for a plan of size 16"),
    (lambda: pitchshift.TransformPlan(16).fft(np.zeros(16, np.complex128)), TypeError, "complex64"),
    (lambda: pitchshift.TransformPlan(16).spectral_correlation(
        np.zeros(16, np.float32), np.zeros(8, np.float32)), ValueError, "window has 8 values"),
    (lambda: pitchshift.TransformPlan(16).pitch_of_block(
        np.zeros(16, np.float32), np.zeros(16, np.float32), 0.0), ValueError, "sample_rate"),
]


@pytest.mark.parametrize("call, error, words", BAD, ids=[b[2] for b in BAD])
def test_bad_arguments_are_named(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_size_and_repr():
    plan = pitchshift.TransformPlan(256)
    assert plan.size == 256
    assert repr(plan) == "TransformPlan(256)"
