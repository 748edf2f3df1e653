"""Bad input raises TypeError or ValueError with the reason, never a crash or a wrap."""

import numpy as np
import pytest

import pitchshift

f32 = np.ones(512, np.float32)
c64 = np.ones(512, np.complex64)
big_endian = np.ones(512, ">f4")
misaligned = np.frombuffer(bytearray(2049), np.float32, count=512, offset=1)
read_only = np.ones(512, np.float32)
read_only.flags.writeable = False
nan = float("nan")


def shifter_process(x, **kw):
    return pitchshift.FrequencyShifter(0.01).process(x, **kw)


# name, call, exception, a fragment of the message
CASES = [
    ("fft_float64", lambda: pitchshift.fft(np.ones(512)), TypeError, "must have dtype complex64, got float64"),
    ("fft_float32_not_complex", lambda: pitchshift.fft(f32), TypeError, "complex64"),
    ("fft_complex128", lambda: pitchshift.fft(np.ones(512, np.complex128)), TypeError, "complex128"),
    ("fft_list", lambda: pitchshift.fft([1, 2]), TypeError, "NumPy array"),
    ("fft_strided", lambda: pitchshift.fft(np.ones(1024, np.complex64)[::2]), ValueError, "contiguous"),
    ("fft_two_dimensional", lambda: pitchshift.fft(np.ones((2, 4), np.complex64)), ValueError, "one-dimensional"),
    ("fft_size_6", lambda: pitchshift.fft(np.ones(6, np.complex64)), ValueError, "power of two"),
    ("fft_size_1", lambda: pitchshift.fft(np.ones(1, np.complex64)), ValueError, "power of two"),
    ("fft_size_0", lambda: pitchshift.fft(np.ones(0, np.complex64)), ValueError, "power of two"),
    # 32768 would wrap to -32768 in the 16-bit count.
    ("fft_size_32768", lambda: pitchshift.fft(np.ones(32768, np.complex64)), ValueError, "16384"),
    ("fft_size_65538", lambda: pitchshift.fft(np.ones(65538, np.complex64)), ValueError, "power of two"),
    ("ifft_size_12", lambda: pitchshift.ifft_bitrev(np.ones(12, np.complex64)), ValueError, "power of two"),
    ("ifft_size_32768", lambda: pitchshift.ifft_bitrev(np.ones(32768, np.complex64)), ValueError, "16384"),
    ("bit_reverse_size_6", lambda: pitchshift.bit_reverse(np.ones(6, np.complex64)), ValueError, "power of two"),
    ("correlation_float64", lambda: pitchshift.spectral_correlation(np.ones(512), f32), TypeError, "float64"),
    ("correlation_window_float64", lambda: pitchshift.spectral_correlation(f32, np.ones(512)), TypeError, "window"),
    ("correlation_big_endian", lambda: pitchshift.spectral_correlation(big_endian, f32), TypeError, ">f4"),
    ("correlation_misaligned", lambda: pitchshift.spectral_correlation(misaligned, misaligned), ValueError, "aligned"),
    ("correlation_size_100", lambda: pitchshift.spectral_correlation(f32[:100], f32[:100]), ValueError, "power of two"),
    ("correlation_size_32768", lambda: pitchshift.spectral_correlation(np.ones(32768, np.float32), np.ones(32768, np.float32)), ValueError, "16384"),
    ("correlation_window_length", lambda: pitchshift.spectral_correlation(f32, f32[:256]), ValueError, "256 values for 512 samples"),
    ("correlation_strided_window", lambda: pitchshift.spectral_correlation(f32, np.ones(1024, np.float32)[::2]), ValueError, "contiguous"),
    ("estimate_nan_rate", lambda: pitchshift.estimate_pitch(c64, nan), ValueError, "sample_rate"),
    ("estimate_zero_rate", lambda: pitchshift.estimate_pitch(c64, 0.0), ValueError, "positive"),
    ("estimate_negative_rate", lambda: pitchshift.estimate_pitch(c64, -8000.0), ValueError, "positive"),
    ("estimate_infinite_rate", lambda: pitchshift.estimate_pitch(c64, float("inf")), ValueError, "finite"),
    ("estimate_rate_beyond_float32", lambda: pitchshift.estimate_pitch(c64, 1e39), ValueError, "finite"),
    ("estimate_rate_rounds_to_zero", lambda: pitchshift.estimate_pitch(c64, 1e-50), ValueError, "positive"),
    ("estimate_rate_text", lambda: pitchshift.estimate_pitch(c64, "8000"), TypeError, "incompatible"),
    ("estimate_too_short", lambda: pitchshift.estimate_pitch(c64[:5], 8000), ValueError, "6 to 32767"),
    ("estimate_too_long", lambda: pitchshift.estimate_pitch(np.ones(32768, np.complex64), 8000), ValueError, "6 to 32767"),
    ("estimate_float32", lambda: pitchshift.estimate_pitch(f32, 8000), TypeError, "complex64"),
    ("shifter_nan_shift", lambda: pitchshift.FrequencyShifter(nan), ValueError, "finite"),
    ("shifter_reset_inf", lambda: pitchshift.FrequencyShifter().reset(float("inf")), ValueError, "finite"),
    ("shifter_set_shift_nan", lambda: pitchshift.FrequencyShifter().set_shift(nan), ValueError, "finite"),
    ("shifter_float64", lambda: shifter_process(np.ones(10)), TypeError, "float64"),
    ("shifter_int16", lambda: shifter_process(np.ones(10, np.int16)), TypeError, "int16"),
    ("shifter_strided", lambda: shifter_process(f32[::2]), ValueError, "contiguous"),
    ("shifter_two_dimensional", lambda: shifter_process(np.ones((4, 4), np.float32)), ValueError, "one-dimensional"),
    ("shifter_out_short", lambda: shifter_process(f32, out=np.ones(511, np.float32)), ValueError, "511 entries for 512"),
    ("shifter_out_read_only", lambda: shifter_process(f32, out=read_only), ValueError, "read-only"),
    ("shifter_out_float64", lambda: shifter_process(f32, out=np.ones(512)), TypeError, "not converted: pass a float32 array"),
    # Hertz where cycles per sample are meant, and shifts beyond the chain's limit.
    ("shifter_hertz_as_cycles", lambda: pitchshift.FrequencyShifter(20), ValueError, "at most 0.16 cycles per sample"),
    ("shifter_just_beyond_limit", lambda: pitchshift.FrequencyShifter(-0.1601), ValueError, "FrequencyShifter.from_hz"),
    ("shifter_reset_beyond_limit", lambda: pitchshift.FrequencyShifter().reset(0.5), ValueError, "at most 0.16"),
    ("shifter_set_shift_beyond_limit", lambda: pitchshift.FrequencyShifter().set_shift(1.0), ValueError, "at most 0.16"),
    ("shifter_from_hz_beyond_limit", lambda: pitchshift.FrequencyShifter.from_hz(1300, 8000), ValueError, "up to 1280 Hz either way"),
    ("shifter_from_hz_bad_rate", lambda: pitchshift.FrequencyShifter.from_hz(20, 0), ValueError, "sample_rate must be a positive"),
    ("hilbert_float64", lambda: pitchshift.HilbertTransformer().process(np.ones(10)), TypeError, "float64"),
    ("band_nan_shift", lambda: pitchshift.BandFilter(nan), ValueError, "finite"),
    ("band_reset_nan", lambda: pitchshift.BandFilter().reset(nan), ValueError, "finite"),
    ("band_strided", lambda: pitchshift.BandFilter().process(f32[::3]), ValueError, "contiguous"),
    ("track_nan_rate", lambda: pitchshift.block_track(f32, nan), ValueError, "sample_rate"),
    ("track_rate_below_range", lambda: pitchshift.block_track(f32, 500), ValueError, "500"),
    ("track_rate_above_range", lambda: pitchshift.block_track(f32, 1e6), ValueError, "1000000"),
    ("track_size_not_power_of_two", lambda: pitchshift.block_track(f32, 8000, size=1000), ValueError, "1000"),
    ("track_size_beyond_16384", lambda: pitchshift.block_track(f32, 8000, size=32768), ValueError, "32768"),
    ("track_size_beyond_int", lambda: pitchshift.block_track(f32, 8000, size=2**40), TypeError, "incompatible"),
    ("track_size_zero", lambda: pitchshift.block_track(f32, 8000, size=0), ValueError, "None for the default"),
    ("track_size_float", lambda: pitchshift.block_track(f32, 8000, size=512.0), TypeError, "incompatible"),
    ("track_size_without_lags", lambda: pitchshift.block_track(f32, 44100, size=256), ValueError, "no lag"),
    ("track_hop_zero", lambda: pitchshift.block_track(f32, 8000, hop=0), ValueError, "hop"),
    ("track_hop_negative", lambda: pitchshift.block_track(f32, 8000, hop=-5), ValueError, "hop"),
    ("track_float64", lambda: pitchshift.block_track(np.ones(4096), 8000), TypeError, "float64"),
    ("track_strided", lambda: pitchshift.block_track(np.ones(8192, np.float32)[::2], 8000), ValueError, "contiguous"),
    ("window_size_zero", lambda: pitchshift.analysis_window(0), ValueError, "1 to 32767"),
    ("window_size_32768", lambda: pitchshift.analysis_window(32768), ValueError, "1 to 32767"),
]


@pytest.mark.parametrize("call, error, fragment", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_refused(call, error, fragment):
    with pytest.raises(error) as raised:
        call()
    assert fragment in str(raised.value)


def test_out_overlapping_x_is_refused():
    buffer = np.ones(600, np.float32)
    with pytest.raises(ValueError, match="overlaps"):
        shifter_process(buffer[:512], out=buffer[1:513])


def test_refused_calls_leave_the_object_as_it_was(library):
    shifter = pitchshift.FrequencyShifter(float(library["frequency_shifter/0/shift"][0]))
    x = library["frequency_shifter/0/x"]
    for bad in (x.astype(np.float64), x[::2]):
        with pytest.raises((TypeError, ValueError)):
            shifter.process(bad)
    with pytest.raises(ValueError):
        shifter.reset(nan)
    got = shifter.process(x)
    assert (got.view(np.uint32) == library["frequency_shifter/0/out"].view(np.uint32)).all()


# Every message starts with the name the caller used, never the C++
# routine's that the library's own message names.
NAMED = [
    ("recording_shifter_shift", lambda: pitchshift.RecordingShifter(5000, 8000), "RecordingShifter"),
    ("recording_shifter_rate", lambda: pitchshift.RecordingShifter(20, -1), "RecordingShifter"),
    ("recording_shifter_nan", lambda: pitchshift.RecordingShifter(nan, 8000), "RecordingShifter"),
    ("recording_set_shift", lambda: pitchshift.RecordingShifter(20, 8000).set_shift(4000), "RecordingShifter.set_shift"),
    ("recording_process", lambda: pitchshift.RecordingShifter(20, 8000).process(np.ones(10)), "RecordingShifter.process"),
    ("pitch_track_range", lambda: pitchshift.pitch_track(f32, 8000, min_hz=-1), "pitch_track"),
    ("pitch_track_hop", lambda: pitchshift.pitch_track(f32, 8000, hop_ms=0), "pitch_track"),
    ("block_track_rate", lambda: pitchshift.block_track(f32, 500), "block_track"),
    ("block_track_lags", lambda: pitchshift.block_track(f32, 44100, size=256), "block_track"),
]


@pytest.mark.parametrize("call, name", [c[1:] for c in NAMED], ids=[c[0] for c in NAMED])
def test_message_names_what_was_called(call, name):
    with pytest.raises((TypeError, ValueError)) as raised:
        call()
    message = str(raised.value)
    assert message.startswith(name + ": "), message
    for routine in ("recording_shifter", "contour_tracker", "pitch_tracker"):
        assert routine not in message, message


# A number where an array is wanted is called a scalar, with its type: a
# NumPy float32 scalar must not read "must be ... float32, got float32".
SCALARS = [
    ("numpy_float32", lambda: shifter_process(np.float32(1)), "got a scalar (float32)"),
    ("numpy_float64", lambda: pitchshift.RecordingShifter(20, 8000).process(np.float64(1)), "got a scalar (float64)"),
    ("python_float", lambda: shifter_process(1.5), "got a scalar (float)"),
    ("numpy_complex64", lambda: pitchshift.fft(np.complex64(1)), "got a scalar (complex64)"),
]


@pytest.mark.parametrize("call, fragment", [c[1:] for c in SCALARS], ids=[c[0] for c in SCALARS])
def test_scalar_is_called_a_scalar(call, fragment):
    with pytest.raises(TypeError) as raised:
        call()
    assert fragment in str(raised.value)
