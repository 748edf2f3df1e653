#!/usr/bin/python3
"""Corpus and scores for the carrier-offset estimator (`pitchshift offset`).

    /usr/bin/python3 bench/offset_corpus.py make DIR
    /usr/bin/python3 bench/offset_corpus.py score DIR --tool build/default/audio_tool/pitchshift
    /usr/bin/python3 bench/offset_corpus.py roundtrip DIR --tool ... [--snr 30]

`make` speaks a text with espeak-ng voices (male and female, several pitches),
passes each utterance through a simulated single-sideband channel (resampled
to 8000 Hz, a steep 300-2700 Hz band pass, every component moved by the
offset with an analytic signal from scipy.signal.hilbert, white noise at a
given SNR) and writes float WAV files named after their parameters.

`score` runs `pitchshift offset` on every file and two baselines written
here: the most common per-block mistuning of `pitchshift pitch` over voiced
blocks, and a plain harmonic-comb search over (f0, offset) on the spectra of
every frame within 30 dB of the loudest, f0 every 2 Hz, on 2 Hz bins. It prints the share of files within 2, 5 and 10 Hz, the
median error, failures as alias (the error a whole number of pitches) or
other, per SNR, length, voice group and offset, and the confidence check.
`roundtrip` runs `pitchshift retune` on the files of one SNR and compares
its output and the true shift by -offset (numpy) with the clean band-limited
speech: the log-spectral distance in 300-2700 Hz. At most 4 processes.
"""

import argparse
import csv
import io
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

RATE = 8000
OFFSETS = [-500, -400, -300, -215, -130, -45, 0, 35, 110, 190, 275, 360, 440, 500]
SNRS = [30, 20, 10, 5]
LENGTHS = [2, 5, 10]
VOICES = [  # (name, espeak voice, pitch, group)
    ("m1", "en+m1", 40, "male"),
    ("m3", "en+m3", 50, "male"),
    ("m7", "en-us+m7", 30, "male"),
    ("mlow", "en", 15, "male"),
    ("f1", "en+f1", 50, "female"),
    ("f2", "en-us+f2", 60, "female"),
    ("f3", "en+f3", 70, "female"),
    ("f4", "en+f4", 90, "female"),
]
TEXT = (
    "Radio check, this is station four calling on the upper sideband. "
    "The weather here is clear, winds from the north at ten knots, and the sea is calm. "
    "We will move to the next frequency at the top of the hour. "
    "Please repeat the last message slowly, the signal is weak and fading. "
    "Thank you for the report, we copy you loud and clear, over and out."
)


def speak(voice, pitch):
    wav = subprocess.run(
        ["espeak-ng", "-v", voice, "-p", str(pitch), "-s", "160", "--stdout", TEXT],
        check=True, capture_output=True).stdout
    rate, x = wavfile.read(io.BytesIO(wav))
    x = x.astype(np.float64) / 32768.0
    g = np.gcd(RATE, rate)
    return signal.resample_poly(x, RATE // g, rate // g)


BAND = signal.ellip(10, 0.5, 70, [300, 2700], btype="band", fs=RATE, output="sos")


def channel(x, offset, snr_db, seed):
    y = signal.sosfiltfilt(BAND, x)
    t = np.arange(len(y)) / RATE
    y = np.real(signal.hilbert(y) * np.exp(2j * np.pi * offset * t))
    power = np.mean(y ** 2)
    rng = np.random.default_rng(seed)
    y = y + rng.standard_normal(len(y)) * np.sqrt(power / 10 ** (snr_db / 10))
    return (0.3 * y / np.max(np.abs(y))).astype(np.float32)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    seed = 1
    for name, voice, pitch, group in VOICES:
        speech = speak(voice, pitch)
        for length in LENGTHS:
            cut = speech[: length * RATE]
            for offset in OFFSETS:
                for snr in SNRS:
                    y = channel(cut, offset, snr, seed)
                    seed += 1
                    wavfile.write(
                        os.path.join(folder, f"{group}_{name}_{length}s_{offset}hz_{snr}db.wav"),
                        RATE, y)
        print(f"{name}: {len(speech) / RATE:.1f} s spoken", file=sys.stderr)
    for length in LENGTHS:  # noise alone, band-limited and not, 20 of each
        for k in range(20):
            rng = np.random.default_rng(seed + 100 * length + k)
            n = rng.standard_normal(length * RATE) * 0.1
            wavfile.write(os.path.join(folder, f"noise_white{k}_{length}s.wav"), RATE,
                          n.astype(np.float32))
            wavfile.write(os.path.join(folder, f"noise_band{k}_{length}s.wav"), RATE,
                          signal.sosfiltfilt(BAND, n).astype(np.float32))


def parse(path):
    base = os.path.basename(path)[:-4].split("_")
    if base[0] == "noise":
        return {"group": "noise", "voice": base[1], "length": int(base[2][:-1])}
    return {"group": base[0], "voice": base[1], "length": int(base[2][:-1]),
            "offset": int(base[3][:-2]), "snr": int(base[4][:-2])}


def block_mistuning(tool, path):
    """The most common mistuning of the exact blocks under voiced frames."""
    out = subprocess.run([tool, "pitch", path], capture_output=True, text=True).stdout
    seen = {}
    for row in csv.DictReader(io.StringIO(out)):
        if row["voiced"] == "1" and row["silent"] == "0" and row["mistuning_hz"]:
            seen[row["block_time_s"]] = float(row["mistuning_hz"])
    if not seen:
        return None
    values = np.array(list(seen.values()))
    bins = np.round(values / 2.0)
    uniq, counts = np.unique(bins, return_counts=True)
    return float(uniq[np.argmax(counts)] * 2.0)


# The comb search's grid: f0 every 2 Hz, offsets every 2 Hz, on spectra of
# 2 Hz bins (a 4000-point transform at 8000 Hz), so that an offset step is
# one bin.
F0S = np.arange(60.0, 401.0, 2.0)
DELTAS = np.arange(-500.0, 501.0, 2.0)
COMB_BIN_HZ = 2.0
COMB_POINTS = int(RATE / COMB_BIN_HZ)
BAND_LO, BAND_HI = 300.0, 2700.0
COMB_FLOOR = 1e-3  # frames within 30 dB of the loudest are searched


def comb_teeth():
    """Bins of every harmonic h f0 (and of the point half-way to the next) that
    can land in 300-2700 Hz for some offset, and which f0 each belongs to."""
    peaks, mids, owner = [], [], []
    for j, f0 in enumerate(F0S):
        for h in range(1, int((BAND_HI - DELTAS[0]) / f0) + 1):
            if h * f0 + DELTAS[-1] < BAND_LO:
                continue
            peaks.append(int(round(h * f0 / COMB_BIN_HZ)))
            mids.append(int(round((h + 0.5) * f0 / COMB_BIN_HZ)))
            owner.append(j)
    return np.array(peaks), np.array(mids), np.array(owner)


TEETH = comb_teeth()


def harmonic_comb(x):
    """The field's plain harmonic comb, over every frame of 64 ms (Hann, every
    32 ms) within 30 dB of the loudest. Each frame's magnitude spectrum, in
    2 Hz bins, is divided by its mean over 300-2700 Hz, less 1, and zero
    outside that band. For every f0 (60-400 Hz, 2 Hz steps) and offset
    (-500..+500 Hz, 2 Hz steps) the comb's score is the mean over the
    harmonics h f0 + offset inside the band of the spectrum there less the
    spectrum half-way to the next harmonic. Each frame adds, for each offset,
    its best score over f0; the estimate is the offset with the largest sum."""
    n, hop = 512, 256
    if len(x) < n:
        return None
    frames = np.array([x[i:i + n] for i in range(0, len(x) - n + 1, hop)])
    energy = np.sum(frames ** 2, axis=1)
    frames = frames[energy >= energy.max() * COMB_FLOOR]
    spectra = np.abs(np.fft.rfft(frames * np.hanning(n), COMB_POINTS, axis=1)).astype(np.float32)
    freqs = np.arange(spectra.shape[1]) * COMB_BIN_HZ
    band = (freqs >= BAND_LO) & (freqs <= BAND_HI)
    spectra = spectra / (np.mean(spectra[:, band], axis=1, keepdims=True) + 1e-12) - 1.0
    spectra[:, ~band] = 0.0
    peaks, mids, owner = TEETH
    shift = np.round(DELTAS / COMB_BIN_HZ).astype(int)
    last = spectra.shape[1] - 1
    at_peak = np.clip(peaks[:, None] + shift[None, :], 0, last)
    at_mid = np.clip(mids[:, None] + shift[None, :], 0, last)
    inside = band[at_peak]
    starts = np.flatnonzero(np.r_[True, owner[1:] != owner[:-1]])
    count = np.maximum(np.add.reduceat(inside.astype(float), starts, axis=0), 1.0)
    total = np.zeros(len(DELTAS))
    for spectrum in spectra:
        tooth = np.where(inside, spectrum[at_peak] - spectrum[at_mid], 0.0)
        total += np.max(np.add.reduceat(tooth, starts, axis=0) / count, axis=0)
    return float(DELTAS[np.argmax(total)])


def score_one(args):
    tool, path, baselines = args
    out = subprocess.run([tool, "offset", path], capture_output=True, text=True).stdout
    row = next(csv.DictReader(io.StringIO(out)))
    ours = float(row["offset_hz"]) if row["offset_hz"] else None
    result = dict(parse(path), ours=ours, confidence=float(row["confidence"]),
                  pitch=float(row["pitch_hz"]) if row["pitch_hz"] else 0.0)
    result["blocks"] = result["comb"] = None
    if result["group"] != "noise" and baselines:
        _, x = wavfile.read(path)
        result["blocks"] = block_mistuning(tool, path)
        result["comb"] = harmonic_comb(x.astype(np.float64))
    return result


def classify(estimate, truth, pitch):
    if estimate is None:
        return "none"
    error = abs(estimate - truth)
    if error <= 5:
        return "ok"
    for j in range(1, 6):
        if pitch > 0 and abs(error - j * pitch) <= max(10.0, 0.08 * j * pitch):
            return "alias"
    return "other"


def summary(rows, key):
    errors = np.array([abs(r[key] - r["offset"]) if r[key] is not None else np.inf for r in rows])
    kinds = [classify(r[key], r["offset"], r["pitch"]) for r in rows]
    finite = errors[np.isfinite(errors)]
    median = np.median(finite) if len(finite) else float("nan")
    return (f"{100 * np.mean(errors <= 2):5.1f} {100 * np.mean(errors <= 5):5.1f} "
            f"{100 * np.mean(errors <= 10):5.1f} {median:6.1f} "
            f"{kinds.count('alias'):4d} {kinds.count('other'):4d} {kinds.count('none'):4d}")


def table(rows, title, groups):
    print(f"\n{title}")
    head = "  <=2Hz <=5Hz <=10Hz  median alias other none"
    print(f"{'':24s}{'ours':>8s}{head[8:]} | blocks{head[8:]} | comb{head[8:]}")
    for label, chosen in groups:
        if not chosen:
            continue
        print(f"{label:18s}{len(chosen):5d}  " + summary(chosen, "ours") + " | " +
              summary(chosen, "blocks") + " | " + summary(chosen, "comb"))


def score(folder, tool, baselines):
    paths = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    with Pool(4) as pool:
        rows = pool.map(score_one, [(tool, p, baselines) for p in paths], chunksize=4)
    speech = [r for r in rows if r["group"] != "noise"]
    main = [r for r in speech if -300 <= r["offset"] <= 500]
    table(main, "offsets -300 .. +500 Hz, all (files, share within 2/5/10 Hz, median error, "
          "failures: alias, other, no estimate)", [("all", main)])
    table(main, "per SNR", [(f"{s} dB", [r for r in main if r["snr"] == s]) for s in SNRS])
    table(main, "per length", [(f"{n} s", [r for r in main if r["length"] == n]) for n in LENGTHS])
    table(main, "per voice group",
          [(g, [r for r in main if r["group"] == g]) for g in ("male", "female")])
    table(main, "2 s at 5 dB; 10 s at 10 dB and above",
          [("2 s, 5 dB", [r for r in main if r["length"] == 2 and r["snr"] == 5]),
           ("10 s, >=10 dB", [r for r in main if r["length"] == 10 and r["snr"] >= 10])])
    table(speech, "per offset (all offsets)",
          [(f"{d:+d} Hz", [r for r in speech if r["offset"] == d]) for d in OFFSETS])
    print("\nconfidence (ours, offsets -300 .. +500):")
    for level in (0.3, 0.5, 0.7):
        sure = [r for r in main if r["ours"] is not None and r["confidence"] >= level]
        right = [r for r in sure if abs(r["ours"] - r["offset"]) <= 5]
        print(f"  confidence >= {level}: {len(sure)} files answered, "
              f"{100 * len(right) / max(1, len(sure)):.2f} % within 5 Hz")
    noise = [r for r in rows if r["group"] == "noise"]
    print(f"noise alone: {sum(r['ours'] is not None for r in noise)} of {len(noise)} files "
          f"given an estimate")


def log_spectral_distance(x, reference):
    """RMS difference in dB of the 512-point spectra in 300-2700 Hz, over the
    frames where the reference is within 40 dB of its loudest."""
    n, hop = 512, 256
    count = min(len(x), len(reference)) - n
    window = np.hanning(n)
    lo, hi = int(300 * n / RATE), int(2700 * n / RATE)
    frames = range(0, count, hop)
    a = np.array([np.abs(np.fft.rfft(window * x[i:i + n]))[lo:hi] ** 2 for i in frames])
    b = np.array([np.abs(np.fft.rfft(window * reference[i:i + n]))[lo:hi] ** 2 for i in frames])
    energy = b.sum(axis=1)
    keep = energy > energy.max() * 1e-4
    d = 10 * np.log10((a[keep] + 1e-12) / (b[keep] + 1e-12))
    return float(np.mean(np.sqrt(np.mean(d ** 2, axis=1))))


def roundtrip_one(args):
    tool, path, reference = args
    info = parse(path)
    out = path[:-4] + ".retuned.wav"
    run = subprocess.run([tool, "retune", path, out], capture_output=True, text=True)
    _, x = wavfile.read(path)
    x = x.astype(np.float64)
    t = np.arange(len(x)) / RATE
    truth = np.real(signal.hilbert(x) * np.exp(-2j * np.pi * info["offset"] * t))
    scale = np.sqrt(np.mean(truth ** 2) / np.mean(reference[: len(x)] ** 2))
    ref = reference[: len(x)] * scale
    result = dict(info, true_lsd=log_spectral_distance(truth, ref), retune_lsd=None)
    if run.returncode == 0:
        _, y = wavfile.read(out)  # our float WAV files carry a PEAK chunk scipy skips
        os.remove(out)
        result["retune_lsd"] = log_spectral_distance(y.astype(np.float64), ref)
    return result


def roundtrip(folder, tool, snr):
    """retune's output and the true shift by -offset, each against the clean
    band-limited speech: the log-spectral distance in 300-2700 Hz."""
    references = {}
    for name, voice, pitch, _ in VOICES:
        references[name] = signal.sosfiltfilt(BAND, speak(voice, pitch))
    paths = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                   if f.endswith(f"_{snr}db.wav") and not f.startswith("noise"))
    jobs = [(tool, p, references[parse(p)["voice"]]) for p in paths]
    with Pool(4) as pool:
        rows = pool.map(roundtrip_one, jobs, chunksize=4)
    print(f"round trip at {snr} dB: mean log-spectral distance (dB) in 300-2700 Hz against the "
          "clean band-limited speech")
    print(f"{'':18s}{'files':>6s} {'retuned':>8s} {'true':>8s} {'excess':>8s} {'not written':>12s}")
    groups = [("-300 .. +500 Hz", [r for r in rows if -300 <= r["offset"] <= 500])]
    groups += [(f"{d:+d} Hz", [r for r in rows if r["offset"] == d]) for d in OFFSETS]
    for label, chosen in groups:
        done = [r for r in chosen if r["retune_lsd"] is not None]
        if not done:
            continue
        ours = np.mean([r["retune_lsd"] for r in done])
        true = np.mean([r["true_lsd"] for r in done])
        print(f"{label:18s}{len(chosen):6d} {ours:8.3f} {true:8.3f} {ours - true:8.3f} "
              f"{len(chosen) - len(done):12d}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("folder")
    s = sub.add_parser("score")
    s.add_argument("folder")
    s.add_argument("--tool", required=True)
    s.add_argument("--ours-only", action="store_true", help="skip the baselines")
    r = sub.add_parser("roundtrip")
    r.add_argument("folder")
    r.add_argument("--tool", required=True)
    r.add_argument("--snr", type=int, default=30)
    args = parser.parse_args()
    if args.command == "make":
        make(args.folder)
    elif args.command == "roundtrip":
        roundtrip(args.folder, args.tool, args.snr)
    else:
        score(args.folder, args.tool, not args.ours_only)


if __name__ == "__main__":
    main()
