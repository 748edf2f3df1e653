#!/usr/bin/python3
"""Scores `pitchshift pitch`, aubio (yin, yinfft) and Praat (To Pitch (ac)) on
a labelled corpus made here, and espeak-ng speech against Praat, in one run.

    bench/pitch_corpus.py PITCHSHIFT [--work DIR] [--jobs N] [--quick]

The corpus (WAV, 16-bit) is generated at run time with the truth per 10 ms:
harmonic, vowel-like and pure tones at 50 .. 1000 Hz, a missing fundamental,
glides 80 <-> 250 Hz, +-50 cent vibrato, white and pink noise at 30, 20, 10
and 0 dB SNR, digital silence and noise-only stretches, at 16, 44.1 and
48 kHz. Every file has a stretch without a tone before and after the tone.

Time stamps: every estimate is placed at the centre of the samples it was
computed from. pitchshift prints frame centres and Praat's frame times are
centres; aubiopitch prints k * hop for a buffer of B samples that ends at
(k + 1) * hop, so its centre is k * hop + hop - B / 2. Each truth frame
takes the estimate nearest its time (within 5 ms). Frames within 40 ms of
a voicing change in the truth are not scored.

Gross error: estimate more than 20 % off, over frames voiced in both truth
and estimate. Fine error: median |cents| over the other frames voiced in
both. Octave error: an estimate within 50 cents of an octave (or two) away,
over the same frames. Voicing error: frames whose voiced/unvoiced decision
differs from the truth, over all scored frames. Run time: wall time per
second of audio on a 60 s file at 44.1 kHz, best of 3, on one core
(taskset), including the tool's start and its output.
"""

import argparse
import concurrent.futures
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

HOP = 0.01
EDGE = 0.04  # s around a voicing change in the truth that is not scored
LEAD, TONE, TAIL = 0.3, 1.0, 0.3


# ---- Corpus -------------------------------------------------------------------------


def harmonics(f0, rate, phase, kind):
    """The tone of instantaneous pitch f0 (array) and running phase."""
    x = np.zeros_like(f0)
    top = 0.45 * rate
    hmax = int(top / max(f0.min(), 1.0))
    if kind == "sine":
        return np.sin(phase)
    first = 2 if kind == "missing" else 1
    formants = [(700.0, 130.0), (1220.0, 170.0), (2600.0, 250.0)]
    for h in range(first, hmax + 1):
        f = h * f0
        if kind == "vowel":
            a = sum(1.0 / (1.0 + ((f - fc) / bw) ** 2) for fc, bw in formants) + 0.05 / h
        else:
            a = 1.0 / h
        x += np.where(f < top, a * np.sin(h * phase), 0.0)
    return x


def pink(n, rng):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=float)
    f[0] = 1.0
    return np.fft.irfft(spectrum / np.sqrt(f), n)


def make_file(recipe, rng):
    """Samples and the truth (Hz, 0 unvoiced) at every 10 ms from 0."""
    rate = recipe["rate"]
    n = int(rate * (LEAD + TONE + TAIL))
    t = np.arange(n) / rate
    inside = (t >= LEAD) & (t < LEAD + TONE)
    u = np.clip((t - LEAD) / TONE, 0.0, 1.0)
    f0 = recipe["f0"](u)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = np.zeros(n)
    if recipe["kind"] != "none":
        tone = harmonics(f0, rate, phase, recipe["kind"])
        tone *= 0.3 / np.sqrt(np.mean(tone[inside] ** 2))
        x[inside] = tone[inside]
        level = 0.3
    else:
        level = recipe.get("level", 0.3)
    if recipe.get("noise"):
        noise = rng.standard_normal(n) if recipe["noise"] == "white" else pink(n, rng)
        noise *= level / np.sqrt(np.mean(noise**2)) * 10 ** (-recipe.get("snr", 0) / 20)
        x += noise
    x = np.clip(x, -1.0, 32767 / 32768)
    times = np.arange(0.0, LEAD + TONE + TAIL + 1e-9, HOP)
    truth = np.where((times >= LEAD) & (times < LEAD + TONE) & (recipe["kind"] != "none"),
                     recipe["f0"](np.clip((times - LEAD) / TONE, 0, 1)), 0.0)
    return x, times, truth


def write_wave(path, x, rate):
    pcm = np.round(x * 32768).clip(-32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def constant(hz):
    return lambda u: np.full_like(np.asarray(u, dtype=float), hz)


def corpus(quick):
    recipes = []
    clean_pitches = [50, 60, 75, 100, 130, 170, 220, 250, 300, 350, 400, 500, 650, 800, 1000]
    for rate in (16000, 44100, 48000):
        for hz in clean_pitches if not quick else [60, 200, 400, 1000]:
            for kind in ("harmonic", "vowel", "sine"):
                recipes.append(dict(name=f"tone-{kind}-{hz}-{rate}", group="tone", rate=rate,
                                  kind=kind, f0=constant(hz), hz=hz))
    for rate in (16000, 44100):
        for hz in (100, 150, 200, 300):
            recipes.append(dict(name=f"missing-{hz}-{rate}", group="missing", rate=rate,
                              kind="missing", f0=constant(hz), hz=hz))
        for kind in ("harmonic", "vowel"):
            recipes.append(dict(name=f"glide-up-{kind}-{rate}", group="glide", rate=rate, kind=kind,
                              f0=lambda u: 80.0 * (250.0 / 80.0) ** u, hz=150))
            recipes.append(dict(name=f"glide-down-{kind}-{rate}", group="glide", rate=rate,
                              kind=kind, f0=lambda u: 250.0 * (80.0 / 250.0) ** u, hz=150))
        for hz in (110, 220, 330):
            recipes.append(dict(name=f"vibrato-{hz}-{rate}", group="vibrato", rate=rate,
                              kind="vowel", hz=hz,
                              f0=lambda u, hz=hz: hz * 2 ** (0.5 / 12 * np.sin(2 * np.pi * 5.5 * u))))
        for noise in ("white", "pink"):
            for snr in (30, 20, 10, 0):
                for hz in (80, 120, 200) if not quick else [120]:
                    for kind in ("harmonic", "vowel"):
                        recipes.append(dict(name=f"{noise}{snr}-{kind}-{hz}-{rate}",
                                          group=f"{noise} {snr} dB", rate=rate, kind=kind,
                                          noise=noise, snr=snr, f0=constant(hz), hz=hz))
            for level in (0.3, 0.01):
                recipes.append(dict(name=f"only-{noise}-{level}-{rate}", group="noise only",
                                  rate=rate, kind="none", noise=noise, level=level, snr=0,
                                  f0=constant(0.0), hz=0))
    return recipes


# ---- Tools --------------------------------------------------------------------------


def run_pitchshift(tool, path, *options):
    out = subprocess.run([tool, "pitch", *options, path], capture_output=True, text=True,
                         check=True).stdout
    times, hz = [], []
    for line in out.splitlines()[1:]:
        f = line.split(",")
        times.append(float(f[0]))
        hz.append(float(f[1]) if f[2] == "1" else 0.0)
    return np.array(times), np.array(hz)


def aubio_settings(rate):
    buf = 2048 if rate > 30000 else 1024
    return buf, int(round(rate * HOP))


def run_aubio(method, path, rate):
    buf, hop = aubio_settings(rate)
    out = subprocess.run(["aubiopitch", "-i", path, "-p", method, "-B", str(buf), "-H", str(hop)],
                         capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in out.splitlines() if line.strip()]
    times = np.array([float(r[0]) for r in rows]) + (hop - buf / 2) / rate
    hz = np.array([float(r[1]) for r in rows])
    return times, np.where(hz > 0, hz, 0.0)


PRAAT_SCRIPT = """form Pitch
  sentence listfile
  sentence outdir
  real floor 50
  real ceiling 1000
endform
strings = Read Strings from raw text file: listfile$
n = Get number of strings
for i to n
  selectObject: strings
  path$ = Get string: i
  sound = Read from file: path$
  pitch = To Pitch (ac): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
  nf = Get number of frames
  text$ = ""
  for f to nf
    t = Get time from frame number: f
    v = Get value in frame: f, "Hertz"
    if v = undefined
      v = 0
    endif
    text$ = text$ + fixed$(t, 6) + " " + fixed$(v, 4) + newline$
  endfor
  writeFile: outdir$ + "/" + string$(i) + ".txt", text$
  removeObject: sound, pitch
endfor
"""


def run_praat(paths, work, floor=50, ceiling=1000):
    script = os.path.join(work, "pitch.praat")
    with open(script, "w") as f:
        f.write(PRAAT_SCRIPT)
    listfile = os.path.join(work, "praat-list.txt")
    with open(listfile, "w") as f:
        f.write("\n".join(paths) + "\n")
    outdir = tempfile.mkdtemp(dir=work)
    subprocess.run(["praat", "--run", script, listfile, outdir, str(floor), str(ceiling)],
                   check=True, capture_output=True)
    results = []
    for i in range(len(paths)):
        rows = np.loadtxt(os.path.join(outdir, f"{i + 1}.txt"), ndmin=2)
        results.append((rows[:, 0], rows[:, 1]))
    return results


# ---- Scoring ------------------------------------------------------------------------


def align(truth_times, est_times, est_hz):
    """The estimate nearest each truth time within 5 ms; NaN where none."""
    out = np.full(len(truth_times), np.nan)
    if len(est_times) == 0:
        return out
    idx = np.clip(np.searchsorted(est_times, truth_times), 1, len(est_times) - 1)
    left = est_times[idx - 1]
    right = est_times[idx]
    nearest = np.where(np.abs(truth_times - left) <= np.abs(right - truth_times), idx - 1, idx)
    ok = np.abs(est_times[nearest] - truth_times) <= 0.005 + 1e-9
    out[ok] = est_hz[nearest[ok]]
    return out


def scored_mask(truth_times, truth):
    voiced = truth > 0
    keep = np.ones(len(truth), bool)
    changes = truth_times[1:][voiced[1:] != voiced[:-1]] - HOP / 2
    for c in changes:
        keep &= np.abs(truth_times - c) > EDGE
    return keep


class Score:
    def __init__(self):
        self.both = 0
        self.gross = 0
        self.octave = 0
        self.cents = []
        self.frames = 0
        self.voicing = 0

    def add(self, truth, est):
        ok = ~np.isnan(est)
        truth, est = truth[ok], est[ok]
        self.frames += len(truth)
        self.voicing += int(np.sum((truth > 0) != (est > 0)))
        both = (truth > 0) & (est > 0)
        t, e = truth[both], est[both]
        self.both += len(t)
        ratio = e / t
        gross = np.abs(ratio - 1) > 0.2
        self.gross += int(np.sum(gross))
        octaves = np.log2(ratio)
        near = np.round(octaves)
        self.octave += int(np.sum((near != 0) & (np.abs(octaves - near) < 50 / 1200)))
        self.cents.extend(np.abs(1200 * octaves[~gross]).tolist())

    def gross_pct(self):
        return 100.0 * self.gross / self.both if self.both else float("nan")

    def cell(self, voicing=False):
        if voicing:
            return f"{100.0 * self.voicing / self.frames:.1f} %" if self.frames else "—"
        if not self.both:
            return "—"
        fine = np.median(self.cents) if self.cents else float("nan")
        return f"{self.gross_pct():.1f} % · {fine:.1f} c · {100.0 * self.octave / self.both:.1f} % oct"


TOOLS = ["pitchshift", "aubio yinfft", "aubio yin", "Praat ac"]


def estimate_all(args, paths_rates):
    results = {name: [None] * len(paths_rates) for name in TOOLS}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {}
        for i, (p, rate) in enumerate(paths_rates):
            futures[pool.submit(run_pitchshift, args.pitchshift, p)] = ("pitchshift", i)
            futures[pool.submit(run_aubio, "yinfft", p, rate)] = ("aubio yinfft", i)
            futures[pool.submit(run_aubio, "yin", p, rate)] = ("aubio yin", i)
        praat = pool.submit(run_praat, [p for p, _ in paths_rates], args.work)
        for fut in concurrent.futures.as_completed(futures):
            name, i = futures[fut]
            results[name][i] = fut.result()
        results["Praat ac"] = praat.result()
    return results


def timing(args):
    """Wall time per second of audio on a 60 s file at 44.1 kHz, best of 3."""
    rate = 44100
    seconds = 60
    rng = np.random.default_rng(7)
    t = np.arange(rate * seconds) / rate
    f0 = 140 * 2 ** (np.sin(2 * np.pi * 0.3 * t) * 0.7)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = harmonics(f0, rate, phase, "vowel")
    x *= 0.3 / np.sqrt(np.mean(x**2))
    x *= (np.sin(2 * np.pi * 0.45 * t) > -0.3)  # pauses
    x += 0.003 * rng.standard_normal(len(x))
    path = os.path.join(args.work, "long-44100.wav")
    write_wave(path, x, rate)
    buf, hop = aubio_settings(rate)
    script = os.path.join(args.work, "pitch.praat")
    listfile = os.path.join(args.work, "praat-long.txt")
    with open(listfile, "w") as f:
        f.write(path + "\n")
    outdir = tempfile.mkdtemp(dir=args.work)
    commands = {
        "pitchshift": [args.pitchshift, "pitch", path],
        "aubio yinfft": ["aubiopitch", "-i", path, "-p", "yinfft", "-B", str(buf), "-H", str(hop)],
        "aubio yin": ["aubiopitch", "-i", path, "-p", "yin", "-B", str(buf), "-H", str(hop)],
        "Praat ac": ["praat", "--run", script, listfile, outdir, "50", "1000"],
    }
    core = str(min(3, os.cpu_count() - 1))
    best = {}
    for _ in range(3):
        for name, cmd in commands.items():
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", core] + cmd, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            best[name] = min(best.get(name, took), took)
    return {name: 1000.0 * s / seconds for name, s in best.items()}


def speech(args):
    """espeak-ng voices and pitch settings; every tool judged against Praat."""
    texts = ["The quick brown fox jumps over the lazy dog, and then it runs away.",
             "She sells sea shells by the sea shore; surely they are lovely shells."]
    voices = ["en", "en-us", "de", "fr", "en+f3", "en+f4"]
    paths = []
    for v in voices:
        for p in (20, 50, 80):
            for k, text in enumerate(texts):
                path = os.path.join(args.work, f"speech-{v.replace('+', '_')}-{p}-{k}.wav")
                subprocess.run(["espeak-ng", "-v", v, "-p", str(p), "-w", path, text], check=True)
                paths.append(path)
    rates = []
    for p in paths:
        with wave.open(p) as w:
            rates.append(w.getframerate())
    results = estimate_all(args, list(zip(paths, rates)))
    groups = {"all speech": {}, "Praat above 250 Hz": {}, "Praat below 90 Hz": {}}
    for name in TOOLS[:-1]:
        for g in groups:
            groups[g][name] = Score()
        for i in range(len(paths)):
            pt, ph = results["Praat ac"][i]
            est = align(pt, *results[name][i])
            groups["all speech"][name].add(ph, est)
            hi = ph > 250
            groups["Praat above 250 Hz"][name].add(ph[hi], est[hi])
            lo = (ph > 0) & (ph < 90)
            groups["Praat below 90 Hz"][name].add(ph[lo], est[lo])
    return len(paths), groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pitchshift", help="the pitchshift program")
    parser.add_argument("--work", help="directory for the corpus (default: a temporary one)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--quick", action="store_true", help="a smaller corpus")
    args = parser.parse_args()
    for tool in ("aubiopitch", "praat", "espeak-ng", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"pitch_corpus: {tool} is missing (.ci/install-deps installs it)")
    cleanup = args.work is None
    args.work = args.work or tempfile.mkdtemp(prefix="pitch-corpus-")
    os.makedirs(args.work, exist_ok=True)
    args.pitchshift = os.path.abspath(args.pitchshift)

    rng = np.random.default_rng(2026)
    recipes = corpus(args.quick)
    paths_rates, truths = [], []
    for recipe in recipes:
        x, times, truth = make_file(recipe, rng)
        path = os.path.join(args.work, recipe["name"] + ".wav")
        write_wave(path, x, recipe["rate"])
        paths_rates.append((path, recipe["rate"]))
        truths.append((times, truth))
    results = estimate_all(args, paths_rates)

    def group_of(recipe):
        names = []
        g = recipe["group"]
        hz = recipe["hz"]
        if g == "tone":
            names.append("clean tones, 50–1000 Hz")
            if 60 <= hz <= 250:
                names.append("clean tones in-band (60–250 Hz)")
            if hz == 60 and recipe["rate"] == 44100:
                names.append("60 Hz at 44.1 kHz")
            if 300 <= hz <= 400:
                names.append("clean 300–400 Hz")
            if hz > 400:
                names.append("clean 500–1000 Hz")
            if recipe["kind"] == "sine":
                names.append("pure sines")
        elif g in ("glide", "vibrato", "missing", "noise only"):
            names.append({"glide": "glides 80↔250 Hz", "vibrato": "vibrato ±50 c",
                          "missing": "missing fundamental", "noise only": "noise only"}[g])
        else:
            names.append(g)
        names.append("all synthetic")
        return names

    groups = {}
    for recipe, (times, truth), i in zip(recipes, truths, range(len(recipes))):
        keep = scored_mask(times, truth)
        for g in group_of(recipe):
            groups.setdefault(g, {name: Score() for name in TOOLS})
            for name in TOOLS:
                est = align(times, *results[name][i])
                groups[g][name].add(truth[keep], est[keep])

    order = ["clean tones in-band (60–250 Hz)", "60 Hz at 44.1 kHz", "clean 300–400 Hz",
             "clean 500–1000 Hz", "clean tones, 50–1000 Hz", "pure sines", "missing fundamental",
             "glides 80↔250 Hz", "vibrato ±50 c"]
    order += [f"{n} {s} dB" for n in ("white", "pink") for s in (30, 20, 10, 0)]
    print(f"corpus: {len(recipes)} files, {sum(len(t) for t, _ in truths)} frames of 10 ms")
    print("\ngross error · median fine error · octave errors (of frames voiced in truth and estimate)\n")
    print("| condition | " + " | ".join(TOOLS) + " |")
    print("|---|" + "---|" * len(TOOLS))
    for g in order:
        if g in groups:
            print(f"| {g} | " + " | ".join(groups[g][n].cell() for n in TOOLS) + " |")
    for g in ("noise only", "all synthetic"):
        print(f"| voicing decision error, {g} | " +
              " | ".join(groups[g][n].cell(voicing=True) for n in TOOLS) + " |")
    ms = timing(args)
    print("| run time, ms per s of audio (44.1 kHz, 60 s, one core) | " +
          " | ".join(f"{ms[n]:.2f}" for n in TOOLS) + " |")

    count, speech_groups = speech(args)
    print(f"\nespeak-ng speech ({count} recordings: 6 voices, -p 20/50/80, 2 sentences), "
          "against Praat ac: gross disagreement · median cents · octave; voicing disagreement\n")
    print("| frames | " + " | ".join(TOOLS[:-1]) + " |")
    print("|---|" + "---|" * (len(TOOLS) - 1))
    for g, scores in speech_groups.items():
        print(f"| {g} | " + " | ".join(scores[n].cell() for n in TOOLS[:-1]) + " |")
    print("| voicing disagreement, all speech | " +
          " | ".join(speech_groups["all speech"][n].cell(voicing=True) for n in TOOLS[:-1]) + " |")
    if cleanup:
        shutil.rmtree(args.work)


if __name__ == "__main__":
    main()
