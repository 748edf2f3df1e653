#!/usr/bin/python3
"""Scores `pitchshift pitch` beside aubio (yin, yinfft), Praat (To Pitch (ac))
and SPTK (RAPT, SWIPE') on sampled instrument notes and on speech over mains
hum, in one run.

    bench/pitch_instruments.py PITCHSHIFT [--work DIR] [--jobs N] [--quick]

Instrument notes: fluidsynth renders a MIDI file with the FluidR3 General MIDI
soundfont (Debian fluid-soundfont-gm), reverb and chorus off, at 44.1 and
16 kHz. Each file is one instrument in one register: every note of the
register played loud (velocity 120) and then, after a gap, a softer note
(velocity 60) a fourth above it (wrapped into the register): the soft note
decays after a louder sound, the case where a level set by earlier sound
would drop it. The file is scaled to a peak of 0.9. Notes are held 1.2 s
with 0.6 s between them. Truth: the note's equal-tempered frequency from
60 ms after its onset to its release, while it is within 40 dB of its own
peak (30 ms RMS); the release tail (0.45 s after it) is not scored; the
rest of the gap is unvoiced. With --noise also in white noise at 0 dB SNR
(against the RMS of the notes), with the same truth.

Speech over hum: espeak-ng sentences after 1 s of steady 50 or 60 Hz mains
hum (fundamental with its 2nd and 3rd harmonics at -6 and -12 dB), the hum
going on under the speech at 53 dB below the speech's RMS. Hum-only frames
(the lead) have the truth unvoiced; the rest is scored against Praat.

Every estimate is placed at the centre of the samples it came from (see
bench/pitch_corpus.py); SPTK's frame k is taken at k * hop. The scores are
those of bench/pitch_corpus.py: RPA (estimate within 50 cents, of frames voiced
in the truth), gross error (more than 20 % off, of frames voiced in truth and
estimate), octave errors (within 50 cents of an octave or two away, same
frames), voicing decision error (of all scored frames).
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pitch_corpus as pc  # noqa: E402

HOP = 0.01
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
HOLD, GAP, ONSET, RELEASE = 1.2, 0.6, 0.06, 0.45
LOUD, SOFT = 120, 60
FADED = 40  # dB below the note's own peak from which a note is no longer scored
MIN_HZ, MAX_HZ = 50, 1100

# (name, General MIDI program from 0, lowest and highest MIDI note)
INSTRUMENTS = [
    ("piano", 0, 72, 84),
    ("nylon guitar", 24, 72, 84),
    ("nylon guitar", 24, 36, 47),
    ("church organ", 19, 36, 47),
    ("piano", 0, 36, 47),
    ("cello", 42, 36, 47),
    ("flute", 73, 72, 84),
    ("violin", 40, 60, 71),
    ("clarinet", 71, 50, 61),
]


def midi_hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def note_sequence(low, high):
    """(note, velocity, start s) of a file."""
    seq = []
    t = 0.2
    span = high - low + 1
    for note in range(low, high + 1):
        soft = low + (note - low + 5) % span
        for n, v in ((note, LOUD), (soft, SOFT)):
            seq.append((n, v, t))
            t += HOLD + GAP
    return seq, t


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, program, seq):
    """A format-0 MIDI file at 1000 ticks per second (tempo 1 s per beat)."""
    division = 1000
    events = []
    for n, v, t in seq:
        events.append((int(round(t * division)), bytes([0x90, n, v])))
        events.append((int(round((t + HOLD) * division)), bytes([0x80, n, 0])))
    events.sort(key=lambda e: (e[0], e[1][0] == 0x90))
    track = b"\x00\xff\x51\x03" + (1000000).to_bytes(3, "big")
    track += b"\x00" + bytes([0xC0, program])
    last = 0
    for tick, data in events:
        track += variable_length(tick - last) + data
        last = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def render(midi, wav, rate):
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(rate),
                    "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0",
                    "-F", wav, SOUNDFONT, midi], check=True, capture_output=True)


def read_wave(path):
    with wave.open(path) as w:
        rate, ch = w.getframerate(), w.getnchannels()
        x = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float) / 32768
    return x.reshape(-1, ch).mean(axis=1), rate


def truth_of(seq, x, rate):
    """Truth every 10 ms: Hz, 0 unvoiced, NaN not scored."""
    times = np.arange(0.0, len(x) / rate, HOP)
    truth = np.zeros(len(times))
    half = int(0.015 * rate)
    centre = np.round(times * rate).astype(int)
    level = np.array([np.sqrt(np.mean(x[max(c - half, 0):c + half] ** 2)) for c in centre])
    for n, _, t in seq:
        truth[(times >= t) & (times < t + HOLD + RELEASE)] = np.nan
        sounding = (times >= t + ONSET) & (times < t + HOLD)
        peak = level[sounding].max()
        truth[sounding & (level >= peak * 10 ** (-FADED / 20))] = midi_hz(n)
    return times, truth


def run_pitchshift(tool, path):
    return pc.run_pitchshift(tool, path, "--min-hz", str(MIN_HZ), "--max-hz", str(MAX_HZ))


def run_sptk(algorithm, path, rate):
    x, _ = read_wave(path)
    hop = int(round(rate * HOP))
    raw = (x * 32768).astype("<f4").tobytes()
    out = subprocess.run(["sptk", "pitch", "-a", str(algorithm), "-s", str(rate / 1000), "-p",
                          str(hop), "-L", str(MIN_HZ), "-H", str(MAX_HZ), "-o", "1"],
                         input=raw, capture_output=True, check=True).stdout
    hz = np.frombuffer(out, "<f4").astype(float)
    return np.arange(len(hz)) * HOP, np.where(hz > 0, hz, 0.0)


TOOLS = ["pitchshift", "aubio yinfft", "aubio yin", "Praat ac", "SPTK RAPT", "SPTK SWIPE'"]


def estimate_all(args, paths_rates, praat_range=(MIN_HZ, MAX_HZ)):
    results = {name: [None] * len(paths_rates) for name in TOOLS}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {}
        for i, (p, rate) in enumerate(paths_rates):
            futures[pool.submit(run_pitchshift, args.pitchshift, p)] = ("pitchshift", i)
            futures[pool.submit(pc.run_aubio, "yinfft", p, rate)] = ("aubio yinfft", i)
            futures[pool.submit(pc.run_aubio, "yin", p, rate)] = ("aubio yin", i)
            futures[pool.submit(run_sptk, 0, p, rate)] = ("SPTK RAPT", i)
            futures[pool.submit(run_sptk, 1, p, rate)] = ("SPTK SWIPE'", i)
        praat = pool.submit(pc.run_praat, [p for p, _ in paths_rates], args.work, *praat_range)
        for fut in concurrent.futures.as_completed(futures):
            name, i = futures[fut]
            results[name][i] = fut.result()
        results["Praat ac"] = praat.result()
    return results


class Score(pc.Score):
    def __init__(self):
        super().__init__()
        self.truth_voiced = 0
        self.right = 0

    def add(self, truth, est):
        ok = ~np.isnan(est) & ~np.isnan(truth)
        truth, est = truth[ok], est[ok]
        super().add(truth, est)
        v = truth > 0
        self.truth_voiced += int(np.sum(v))
        self.right += int(np.sum((est[v] > 0) & (np.abs(1200 * np.log2(
            np.maximum(est[v], 1e-9) / truth[v])) < 50)))

    def rpa(self):
        return 100.0 * self.right / self.truth_voiced if self.truth_voiced else float("nan")

    def row(self):
        if not self.frames:
            return "—"
        oct_pct = 100.0 * self.octave / self.both if self.both else float("nan")
        return (f"{self.rpa():.1f} · {self.gross_pct():.1f} · {oct_pct:.1f} · "
                f"{100.0 * self.voicing / self.frames:.1f}")


def instruments(args):
    rates = (44100,) if args.quick else (44100, 16000)
    recipes = INSTRUMENTS[:3] if args.quick else INSTRUMENTS
    files = []  # (label, register, rate, snr, path, times, truth)
    rng = np.random.default_rng(24)
    for name, program, low, high in recipes:
        seq, length = note_sequence(low, high)
        midi = os.path.join(args.work, f"{name.replace(' ', '_')}-{low}.mid")
        write_midi(midi, program, seq)
        for rate in rates:
            wav = os.path.join(args.work, f"{name.replace(' ', '_')}-{low}-{rate}.wav")
            render(midi, wav, rate)
            x, _ = read_wave(wav)
            x *= 0.9 / np.abs(x).max()  # the loudest sample at -1 dBFS
            times, truth = truth_of(seq, x, rate)
            pc.write_wave(wav, x, rate)  # mono, 16-bit
            register = f"MIDI {low}–{high}"
            files.append((name, register, rate, "clean", wav, times, truth))
            if args.noise:
                level = np.sqrt(np.mean(x[x != 0] ** 2))
                noisy = x + rng.standard_normal(len(x)) * level
                path = wav.replace(".wav", "-white0.wav")
                pc.write_wave(path, np.clip(noisy, -1, 32767 / 32768), rate)
                files.append((name, register, rate, "white 0 dB", path, times, truth))
    results = estimate_all(args, [(f[4], f[2]) for f in files])
    groups = {}
    for i, (name, register, rate, snr, _, times, truth) in enumerate(files):
        keys = [f"{name}, {register}, {rate / 1000:g} kHz, {snr}", f"all {snr}, {rate / 1000:g} kHz",
                f"all {snr}"]
        if register == "MIDI 36–47":
            keys.append(f"all MIDI 36–47, {snr}")
        for k in keys:
            groups.setdefault(k, {t: Score() for t in TOOLS})
            for t in TOOLS:
                groups[k][t].add(truth, pc.align(times, *results[t][i]))
    print(f"instrument notes: {len(files)} files, "
          f"{sum(len(f[5]) for f in files)} frames of 10 ms\n")
    print("RPA % · gross error % · octave errors % · voicing decision error %\n")
    print("| notes | " + " | ".join(TOOLS) + " |")
    print("|---|" + "---|" * len(TOOLS))
    for k, scores in groups.items():
        print(f"| {k} | " + " | ".join(scores[t].row() for t in TOOLS) + " |")


def hum_speech(args):
    texts = ["The quick brown fox jumps over the lazy dog, and then it runs away.",
             "She sells sea shells by the sea shore; surely they are lovely shells."]
    voices = ["en", "en+f3"] if args.quick else ["en", "en-us", "de", "en+f3"]
    files = []
    for v in voices:
        for k, text in enumerate(texts):
            for mains in (50, 60):
                raw = os.path.join(args.work, f"speech-{v.replace('+', '_')}-{k}.wav")
                if not os.path.exists(raw):
                    subprocess.run(["espeak-ng", "-v", v, "-w", raw, text], check=True)
                x, rate = read_wave(raw)
                lead = int(rate * 1.0)
                y = np.concatenate([np.zeros(lead), x])
                t = np.arange(len(y)) / rate
                hum = (np.sin(2 * np.pi * mains * t) + 0.5 * np.sin(2 * np.pi * 2 * mains * t) +
                       0.25 * np.sin(2 * np.pi * 3 * mains * t))
                speech_rms = np.sqrt(np.mean(x[np.abs(x) > 1e-3] ** 2))
                hum *= speech_rms * 10 ** (-53 / 20) / np.sqrt(np.mean(hum ** 2))
                path = raw.replace(".wav", f"-hum{mains}.wav")
                pc.write_wave(path, y + hum, rate)
                first_word = (np.flatnonzero(np.abs(x) > 1e-3)[0] + lead) / rate
                files.append((path, rate, first_word))
    results = estimate_all(args, [(p, r) for p, r, _ in files], praat_range=(50, 1000))
    lead_scores = {t: Score() for t in TOOLS}
    speech_scores = {t: Score() for t in TOOLS if t != "Praat ac"}
    for i, (_, _, first) in enumerate(files):
        pt, ph = results["Praat ac"][i]
        for t in TOOLS:
            est = pc.align(pt, *results[t][i])
            hum_only = pt < first - 0.05
            lead_scores[t].add(np.zeros(int(np.sum(hum_only))), est[hum_only])
            if t in speech_scores:
                speech_scores[t].add(ph[~hum_only], est[~hum_only])
    print(f"\nespeak-ng speech after 1 s of 50/60 Hz hum 53 dB below it ({len(files)} files)\n")
    print("| frames | " + " | ".join(TOOLS) + " |")
    print("|---|" + "---|" * len(TOOLS))
    print("| hum only, voiced % | " +
          " | ".join(f"{100.0 * lead_scores[t].voicing / max(lead_scores[t].frames, 1):.1f}"
                     for t in TOOLS) + " |")
    print("| speech against Praat: RPA · gross · octave · voicing error % | " +
          " | ".join(speech_scores[t].row() if t in speech_scores else "—" for t in TOOLS) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pitchshift", help="the pitchshift program")
    parser.add_argument("--work", help="directory for the corpus (default: a temporary one)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--quick", action="store_true", help="a smaller corpus")
    parser.add_argument("--noise", action="store_true", help="also in white noise at 0 dB")
    args = parser.parse_args()
    for tool in ("fluidsynth", "aubiopitch", "praat", "espeak-ng", "sptk"):
        if not shutil.which(tool):
            sys.exit(f"pitch_instruments: {tool} is missing (.ci/install-deps installs it)")
    if not os.path.exists(SOUNDFONT):
        sys.exit(f"pitch_instruments: {SOUNDFONT} is missing (.ci/install-deps installs it)")
    cleanup = args.work is None
    args.work = args.work or tempfile.mkdtemp(prefix="pitch-instruments-")
    os.makedirs(args.work, exist_ok=True)
    args.pitchshift = os.path.abspath(args.pitchshift)
    instruments(args)
    hum_speech(args)
    if cleanup:
        shutil.rmtree(args.work)


if __name__ == "__main__":
    main()
