"""block_track against the library's tracker, and on a tone made by sox."""

import shutil
import subprocess
import wave

import numpy as np
import pytest

import pitchshift
from conftest import assert_same_bits

TRACK_FIELDS = ["time", "pitch", "mistuning", "peak_power", "silent"]


@pytest.mark.parametrize("case", range(3), ids=["default", "size1024_hop300", "size512_hop700"])
def test_track_matches_the_library(library, case):
    prefix = f"pitch_track/{case}"
    size, hop = (int(v) or None for v in library[prefix + "/size_and_hop"])
    track = pitchshift.block_track(library["pitch_track/x"], 8000, size=size, hop=hop)
    assert list(track.dtype.names) == TRACK_FIELDS
    assert track.dtype["time"] == np.float64 and track.dtype["silent"] == np.bool_
    assert len(track) == len(library[prefix + "/time"])
    assert np.array_equal(track["time"].view(np.uint64), library[prefix + "/time"].view(np.uint64))
    for field in ["pitch", "mistuning", "peak_power"]:
        assert_same_bits(track[field].copy(), library[prefix + "/" + field])
    assert np.array_equal(track["silent"], library[prefix + "/silent"] != 0)
    # The silent stretch in the middle of the signal shows.
    assert track["silent"].any() and not track["silent"].all()


@pytest.mark.parametrize("n", [16, 512, 2048])
def test_analysis_window_matches_the_library(library, n):
    assert_same_bits(pitchshift.analysis_window(n), library[f"analysis_window/{n}"])


def test_silence_is_marked():
    track = pitchshift.block_track(np.zeros(4096, np.float32), 8000)
    assert len(track) == 15  # blocks of 512 every 256 samples
    assert track["silent"].all()
    assert not track["pitch"].any() and not track["peak_power"].any()


def read_wave(path):
    """Mono 16-bit samples as float32 in [-1, 1), with the rate, by Python's wave module."""
    with wave.open(str(path), "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        raw = w.readframes(w.getnframes())
        rate = w.getframerate()
    return np.frombuffer(raw, "<i2").astype(np.float32) / np.float32(32768), rate


@pytest.mark.parametrize("rate", [8000, 44100, 48000])
def test_sawtooth_made_by_sox_comes_back_at_150_hz(tmp_path, rate):
    sox = shutil.which("sox")
    assert sox, "sox is missing (.ci/install-deps installs it)"
    path = tmp_path / "saw.wav"
    subprocess.run(
        [sox, "-n", "-r", str(rate), "-b", "16", "-c", "1", str(path), "synth", "1", "sawtooth", "150"],
        check=True,
    )
    x, read_rate = read_wave(path)
    assert read_rate == rate and len(x) == rate
    track = pitchshift.block_track(x, read_rate)
    assert len(track) > 10 and not track["silent"].any()
    worst = np.max(np.abs(track["pitch"].astype(np.float64) - 150.0))
    assert worst < 0.5, f"a frame is {worst} Hz off 150 Hz"


def test_default_block_sizes_match_the_library(library):
    rates = library["default_pitch_block_size/rates"]
    got = [pitchshift.default_pitch_block_size(float(r)) for r in rates]
    assert got == library["default_pitch_block_size/sizes"].tolist()
    assert 0 in got and 512 in got and 2048 in got  # both ends of the range show


CONTOUR_FIELDS = ["time", "pitch", "voiced", "confidence", "block_time", "block_pitch",
                  "mistuning", "peak_power", "silent", "nonfinite"]


def sawtooth(pitch, rate, seconds):
    """Band-limited: the harmonics below 0.45 of the rate, each 1/h."""
    t = np.arange(int(rate * seconds)) / rate
    x = sum(np.sin(2 * np.pi * h * pitch * t) / h for h in range(1, int(0.45 * rate / pitch) + 1))
    return (0.3 * x).astype(np.float32)


def test_pitch_track_gives_the_programs_fields_and_its_exact_blocks():
    x = np.concatenate([np.zeros(4000, np.float32), sawtooth(220.0, 8000, 1.0)])
    track = pitchshift.pitch_track(x, 8000)
    assert list(track.dtype.names) == CONTOUR_FIELDS
    assert np.allclose(np.diff(track["time"]), 0.01)
    voiced = track["voiced"]
    assert not voiced[track["time"] < 0.45].any()
    assert voiced[track["time"] > 0.55].all()
    assert np.isnan(track["pitch"][~voiced]).all()
    assert np.abs(track["pitch"][track["time"] > 0.55] - 220.0).max() < 0.1
    assert ((track["confidence"] >= 0) & (track["confidence"] <= 1)).all()
    # The block columns are block_track's, block by block.
    blocks = pitchshift.block_track(x, 8000)
    by_time = {t: i for i, t in enumerate(blocks["time"])}
    for row in track:
        b = blocks[by_time[row["block_time"]]]
        assert row["silent"] == b["silent"]
        if not b["silent"]:
            assert_same_bits(np.float32(row["block_pitch"]), b["pitch"])


def test_pitch_track_reaches_past_the_estimators_band():
    for pitch in (60.0, 400.0, 900.0):
        track = pitchshift.pitch_track(sawtooth(pitch, 44100, 0.5), 44100)
        assert track["voiced"].all()
        assert np.abs(1200 * np.log2(track["pitch"] / pitch)).max() < 5


def test_pitch_track_flags_bad_samples_and_refuses_bad_settings():
    x = sawtooth(150.0, 8000, 1.0)
    x[4000] = np.nan
    track = pitchshift.pitch_track(x, 8000)
    assert track["nonfinite"].any() and not track["nonfinite"].all()
    assert track["voiced"][~track["nonfinite"]].all()
    for kwargs, says in [({"min_hz": 300, "max_hz": 200}, "pitch range"),
                         ({"max_hz": 3000}, "quarter"),
                         ({"hop_ms": 0}, "hop"),
                         ({"frame_ms": 10}, "2 periods"),
                         ({"min_hz": 7e-6}, "lowest pitch searched"),
                         ({"frame_ms": 1e12}, "1002.75 ms"),
                         ({"hop_ms": 1e12}, "1000 ms")]:
        with pytest.raises(ValueError, match=says):
            pitchshift.pitch_track(x, 8000, **kwargs)
