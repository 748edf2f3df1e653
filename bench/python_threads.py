#!/usr/bin/env python3
"""Pitch contours of a corpus through a pool of Python threads.

Run by hand, after building the default preset:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_threads.py \
        [--files 32] [--seconds 10] [--threads 1 2 4 8]

sox makes the corpus (16-bit mono WAV at 44100 Hz: glides, sawtooth notes
and noise, each file different) in a temporary folder. Each task reads one
file with the wave module and tracks it with pitchshift.pitch_track, as a
user's script over a folder would; a ThreadPoolExecutor runs the tasks.
The module releases the GIL for the whole of the tracking, so the threads
run it side by side, and only the reading and the array's conversion hold
the GIL. Each figure is the best of --repeat runs (the machine's load only
ever adds time); the speed-up is against one thread.
"""

import argparse
import concurrent.futures
import os
import subprocess
import tempfile
import time
import wave

import numpy as np

import pitchshift


def make_corpus(folder, files, seconds):
    paths = []
    for i in range(files):
        path = os.path.join(folder, f"take{i:03d}.wav")
        low = 90 + 7 * i
        kind = ("sine", "sawtooth", "triangle")[i % 3]
        subprocess.run(
            ["sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", path,
             "synth", str(seconds), kind, f"{low}-{low * 3}",
             "synth", str(seconds), "whitenoise", "amod", "0.1", "vol", "0.5"],
            check=True)
        paths.append(path)
    return paths


def read(path):
    with wave.open(path) as w:
        samples = np.frombuffer(w.readframes(w.getnframes()), "<i2")
        return samples.astype(np.float32) / 32768.0, float(w.getframerate())


def track(path):
    x, rate = read(path)
    return pitchshift.pitch_track(x, rate)


def run(paths, threads):
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        rows = list(pool.map(track, paths))
    return time.perf_counter() - start, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--folder", help="the 16-bit mono WAV files of this folder instead "
                        "(bench/batch_scaling.py's corpus, say)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        if args.folder:
            paths = sorted(os.path.join(args.folder, name) for name in os.listdir(args.folder)
                           if name.endswith(".wav"))
            with wave.open(paths[0]) as w:
                args.files, args.seconds = len(paths), w.getnframes() / w.getframerate()
        else:
            paths = make_corpus(folder, args.files, args.seconds)
        audio = args.files * args.seconds
        print(f"{args.files} files of {args.seconds:g} s, {os.cpu_count()} cores")
        print(f"{'threads':>7}  {'wall s':>7}  {'x realtime':>10}  {'speed-up':>8}")
        reference = None
        single = None
        for threads in args.threads:
            best, rows = min((run(paths, threads) for _ in range(args.repeat)),
                             key=lambda r: r[0])
            # Every pool gives the same rows as the first.
            digest = [r.tobytes() for r in rows]
            if reference is None:
                reference = digest
            elif digest != reference:
                raise SystemExit(f"{threads} threads gave other rows than {args.threads[0]}")
            single = single or best
            print(f"{threads:>7}  {best:7.2f}  {audio / best:10.0f}  {single / best:8.2f}")


if __name__ == "__main__":
    main()
