"""Shared helpers: the C++ library's results, and bit-pattern comparison."""

import os

import numpy as np
import pytest

import pitchshift

_TYPES = {b"f": "<f4", b"d": "<f8", b"i": "<i4"}


def read_fixture(path):
    """Records of the file written by write_fixture.cpp, by name."""
    records = {}
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (name_length,) = np.frombuffer(data, "<u4", 1, pos)
        pos += 4
        name = data[pos : pos + name_length].decode()
        pos += name_length
        dtype = np.dtype(_TYPES[data[pos : pos + 1]])
        (count,) = np.frombuffer(data, "<u4", 1, pos + 1)
        pos += 5
        records[name] = np.frombuffer(data, dtype, count, pos).copy()
        pos += int(count) * dtype.itemsize
    return records


@pytest.fixture(scope="session")
def library():
    """The results of the C++ library, written by the fixture program."""
    path = os.environ.get("PITCHSHIFT_FIXTURE")
    if not path:
        pytest.fail("PITCHSHIFT_FIXTURE names no fixture file; run the tests through ctest")
    return read_fixture(path)


def bits(values):
    """The bit patterns of float32 (or complex64, as pairs) values."""
    a = np.asarray(values)
    if a.dtype == np.complex64:
        a = a.view(np.float32)
    assert a.dtype == np.float32, a.dtype
    return a.view(np.uint32)


def float32_bits(value):
    """The bit pattern of one float32 value held in a Python float."""
    f = np.float32(value)
    assert float(f) == value or np.isnan(value), "not a float32 value"
    return int(f.view(np.uint32))


def assert_same_bits(got, expected):
    got_bits = bits(got)
    expected_bits = bits(expected)
    assert got_bits.shape == expected_bits.shape
    differ = np.flatnonzero(got_bits != expected_bits)
    assert differ.size == 0, (
        f"{differ.size} of {got_bits.size} values differ, first at {differ[0]}: "
        f"got {np.asarray(got).ravel()[differ[0]]!r}, expected {np.asarray(expected).ravel()[differ[0]]!r}"
    )


def complex_of(re, im):
    z = np.empty(len(re), np.complex64)
    z.real = re
    z.imag = im
    return z


__all__ = ["pitchshift"]
