"""The example in help(pitchshift) runs and prints what it shows."""

import doctest

import pitchshift


def test_module_example_prints_its_output():
    result = doctest.testmod(pitchshift, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 5
    assert result.failed == 0
