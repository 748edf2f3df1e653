"""fft, ifft_bitrev and bit_reverse against the C++ library's bits."""

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits, bits, complex_of

ROUTINES = {
    "fft": pitchshift.fft,
    "ifft_bitrev": pitchshift.ifft_bitrev,
    "bit_reverse": pitchshift.bit_reverse,
}
SIZES = [2, 4, 16, 512, 16384]


@pytest.mark.parametrize("size", SIZES, ids=lambda n: f"n{n}")
@pytest.mark.parametrize("name", ROUTINES)
def test_matches_the_library(library, name, size):
    prefix = f"{name}/{size}"
    x = complex_of(library[prefix + "/re_in"], library[prefix + "/im_in"])
    before = x.copy()
    got = ROUTINES[name](x)
    assert got.dtype == np.complex64
    assert_same_bits(got, complex_of(library[prefix + "/re_out"], library[prefix + "/im_out"]))
    assert_same_bits(x, before)  # the input is left alone


def test_four_points_show_the_float_pi():
    # cos(pi/2) of the float pi is about 7.5e-8, not 0: positions 2 and 3
    # hold -2.0000002 and -1.9999999 where -2 would be exact.
    x = np.array([1, 2, 3, 4], np.complex64)
    spectrum = pitchshift.fft(x)
    assert bits(spectrum.real.copy()).tolist() == [
        int(np.float32(10).view(np.uint32)),
        int(np.float32(-2).view(np.uint32)),
        0xC0000001,
        0xBFFFFFFF,
    ]
    assert spectrum.imag.tolist() == [0.0, 0.0, 2.0, -2.0]
    back = pitchshift.ifft_bitrev(spectrum)
    assert_same_bits(back.real.copy(), np.array([4, 8, 12, 16], np.float32))


def test_bit_reverse_of_sixteen_positions():
    x = np.arange(16, dtype=np.float32).astype(np.complex64)
    order = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]
    assert pitchshift.bit_reverse(x).real.tolist() == order
    assert_same_bits(pitchshift.bit_reverse(pitchshift.bit_reverse(x)), x)


def test_impulse_gives_ones():
    x = np.zeros(64, np.complex64)
    x[0] = 1
    assert_same_bits(pitchshift.fft(x), np.ones(64, np.complex64))
