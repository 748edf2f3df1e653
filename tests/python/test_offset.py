"""estimate_offset and OffsetEstimator: a moved voice, splits, the tool's numbers, bad input."""

import csv
import io
import os
import subprocess
import wave

import numpy as np
import pytest

import pitchshift


def moved_voice(offset_hz, rate=8000, seconds=4.0):
    """Partials h f0(t) + offset (amplitude 1/h) below 2700 Hz, f0 gliding 95 .. 185 Hz."""
    t = np.arange(int(rate * seconds)) / rate
    f0 = 140 + 45 * np.sin(2 * np.pi * 0.4 * t)
    x = np.zeros_like(t)
    for h in range(1, 40):
        f = h * f0 + offset_hz
        phase = 2 * np.pi * np.cumsum(f) / rate
        x += np.where((f > 0) & (f < 2700), np.cos(phase) / h, 0.0)
    return (0.1 * x).astype(np.float32)


@pytest.mark.parametrize("offset", [-240.0, 0.0, 120.0])
def test_finds_the_offset_and_any_split_gives_the_same_numbers(offset):
    x = moved_voice(offset)
    whole = pitchshift.estimate_offset(x, 8000)
    assert whole["offset_hz"] == pytest.approx(offset, abs=2.0)
    assert whole["confidence"] > 0.5 and whole["voiced_seconds"] > 3.0
    streaming = pitchshift.OffsetEstimator(8000)
    rng = np.random.default_rng(5)
    at = 0
    while at < len(x):
        n = int(rng.integers(1, 3000))
        streaming.push(x[at : at + n])
        at += n
    assert streaming.samples_pushed == len(x)
    assert streaming.final_estimate() == whole
    assert streaming.current_estimate() == whole


def test_noise_gives_no_number():
    x = np.random.default_rng(3).uniform(-1, 1, 8000 * 4).astype(np.float32)
    e = pitchshift.estimate_offset(x, 8000)
    assert e["offset_hz"] is None and e["confidence"] == 0.0


def test_same_numbers_as_the_tool(tmp_path):
    tool = os.environ.get("PITCHSHIFT_TOOL")
    if not tool:
        pytest.skip("the pitchshift program is not built (it needs CLI11 and libsndfile)")
    pcm = np.round(moved_voice(75.0) * 32767).astype("<i2")
    path = tmp_path / "voice.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(pcm.tobytes())
    out = subprocess.run([tool, "offset", str(path)], capture_output=True, text=True, check=True)
    row = next(csv.DictReader(io.StringIO(out.stdout)))
    e = pitchshift.estimate_offset((pcm / np.float32(32768)).astype(np.float32), 8000)
    assert row["offset_hz"] == f"{e['offset_hz']:.2f}"
    assert row["confidence"] == f"{e['confidence']:.3f}"
    assert row["voiced_s"] == f"{e['voiced_seconds']:.3f}"
    assert row["significance"] == f"{e['significance']:.2f}"


def test_bad_input_is_refused():
    x = moved_voice(0.0, seconds=1.0)
    with pytest.raises(TypeError, match="float32"):
        pitchshift.estimate_offset(x.astype(np.float64), 8000)
    with pytest.raises(ValueError, match="sample rate"):
        pitchshift.estimate_offset(x, 96000)
    with pytest.raises(ValueError, match="range"):
        pitchshift.estimate_offset(x, 8000, range_hz=5000)
    with pytest.raises(ValueError, match="track"):
        pitchshift.OffsetEstimator(8000, track_s=0.1)
    bad = x.copy()
    bad[100] = np.nan
    assert pitchshift.estimate_offset(bad, 8000)["nonfinite_samples"] == 1
