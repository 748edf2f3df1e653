#!/usr/bin/python3
"""Times `pitchshift pitch` and `pitchshift shift` over a corpus of many files
at --jobs 1 and at every core, with each run's peak memory, and checks that a
damaged file among them leaves every other table whole. With --python-path,
the same corpus through Python threads (bench/python_threads.py) and
through the Dask example (docs/dask_corpus.py) as well.

    bench/batch_scaling.py PITCHSHIFT [--files 1000] [--seconds 10] [--rate 16000]
                           [--work DIR] [--jobs N] [--python-path build/default/python]

The corpus: vowel-like harmonic tones (the pitch corpus's generator,
bench/pitch_corpus.py) gliding between two pitches of 80 .. 400 Hz, in
white noise at 10 .. 30 dB SNR, each file its own pitches, WAV 16-bit.
Wall time is of the whole command, its start and its output included;
peak memory is the maximum resident set of the command (GNU time's %M).
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pitch_corpus  # noqa: E402  (the generator of the pitch corpus)


def make_one(args):
    index, seconds, rate, folder = args
    rng = np.random.default_rng(index)
    n = int(seconds * rate)
    u = np.arange(n) / n
    low, high = sorted(rng.uniform(80.0, 400.0, 2))
    f0 = low * (high / low) ** (0.5 - 0.5 * np.cos(2 * np.pi * u * rng.uniform(0.5, 3.0)))
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = pitch_corpus.harmonics(f0, rate, phase, "vowel")
    x *= 0.3 / np.sqrt(np.mean(x**2))
    snr = rng.uniform(10.0, 30.0)
    x += rng.standard_normal(n) * 0.3 * 10 ** (-snr / 20)
    path = os.path.join(folder, f"take-{index:04d}.wav")
    pitch_corpus.write_wave(path, np.clip(x, -1.0, 32767 / 32768), rate)
    return path


def timed(command):
    """Wall seconds, peak resident kB and the completed process."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    peak_kb = int(done.stderr.strip().splitlines()[-1])
    return wall, peak_kb, done


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pitchshift")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rate", type=int, default=16000)
    parser.add_argument("--work", help="folder for the corpus (default: a temporary one)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--python-path", help="the folder of the built Python module: also "
                        "times a pool of Python threads and the Dask example over the corpus")
    args = parser.parse_args()
    tool = os.path.abspath(args.pitchshift)
    work = args.work or tempfile.mkdtemp(prefix="pitchshift-batch-")
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        paths = list(pool.map(make_one, [(i, args.seconds, args.rate, corpus)
                                         for i in range(args.files)]))
    audio_s = args.files * args.seconds
    print(f"{args.files} files of {args.seconds:g} s at {args.rate} Hz ({audio_s:.0f} s of audio), "
          f"{args.jobs} cores available")
    print()
    print("| command | --jobs | wall s | audio s per wall s | speed-up | peak memory MB |")
    print("|---|---|---|---|---|---|")
    for name, command in (
        ("pitch, one combined table", lambda jobs, out: [tool, "pitch", *paths, "--jobs", str(jobs)]),
        ("pitch --out-dir", lambda jobs, out: [tool, "pitch", *paths, "--jobs", str(jobs),
                                               "--out-dir", out]),
        ("shift --out-dir --hz 20", lambda jobs, out: [tool, "shift", *paths, "--jobs", str(jobs),
                                                       "--out-dir", out, "--hz", "20"]),
    ):
        one = None
        for jobs in (1, args.jobs):
            out = os.path.join(work, f"out-{jobs}")
            shutil.rmtree(out, ignore_errors=True)
            wall, peak_kb, done = timed(command(jobs, out))
            if done.returncode != 0:
                print(f"{name} --jobs {jobs} failed ({done.returncode}): {done.stderr[-500:]}",
                      file=sys.stderr)
                sys.exit(1)
            one = one or wall
            print(f"| {name} | {jobs} | {wall:.2f} | {audio_s / wall:.0f} | {one / wall:.2f}x | "
                  f"{peak_kb / 1024:.0f} |")
            shutil.rmtree(out, ignore_errors=True)

    if args.python_path:
        here = os.path.dirname(os.path.abspath(__file__))
        env = dict(os.environ, PYTHONPATH=os.path.abspath(args.python_path))
        threads = min(8, args.jobs)
        print()
        print(f"Python, the same files: a ThreadPoolExecutor over pitchshift.pitch_track "
              f"(bench/python_threads.py), and the Dask example on a LocalCluster")
        print()
        print("| run | wall s | audio s per wall s | speed-up | peak memory MB |")
        print("|---|---|---|---|---|")
        for count in (1, threads):
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "/usr/bin/python3",
                                   os.path.join(here, "python_threads.py"), "--folder", corpus,
                                   "--threads", str(count), "--repeat", "1"],
                                  capture_output=True, text=True, env=env)
            if done.returncode != 0:
                sys.exit(f"python_threads.py failed: {done.stderr[-500:]}")
            wall = float(done.stdout.strip().splitlines()[-1].split()[1])
            peak_kb = int(done.stderr.strip().splitlines()[-1])
            one = wall if count == 1 else one
            print(f"| {count} Python thread{'s' if count > 1 else ''} | {wall:.2f} | "
                  f"{audio_s / wall:.0f} | {one / wall:.2f}x | {peak_kb / 1024:.0f} |")
        for workers in (1, args.jobs):
            table = os.path.join(work, f"dask-{workers}.csv")
            start = time.perf_counter()
            done = subprocess.run(["/usr/bin/python3",
                                   os.path.join(here, "..", "docs", "dask_corpus.py"), corpus,
                                   "--out", table, "--workers", str(workers)],
                                  capture_output=True, text=True, env=env)
            wall = time.perf_counter() - start
            if done.returncode != 0:
                sys.exit(f"dask_corpus.py failed: {done.stderr[-500:]}")
            one = wall if workers == 1 else one
            print(f"| Dask, {workers} worker process{'es' if workers > 1 else ''} | {wall:.2f} | "
                  f"{audio_s / wall:.0f} | {one / wall:.2f}x | (workers) |")

    # One damaged file among them: every other table whole, the damaged one named.
    damaged = os.path.join(corpus, "take-damaged.wav")
    with open(paths[0], "rb") as f:
        head = f.read(44)
    with open(damaged, "wb") as f:
        f.write(head[:20] + b"\xff" * 24 + b"not audio")
    out = os.path.join(work, "out-damaged")
    shutil.rmtree(out, ignore_errors=True)
    inputs = paths[:len(paths) // 2] + [damaged] + paths[len(paths) // 2:]
    wall, peak_kb, done = timed([tool, "pitch", *inputs, "--out-dir", out, "--jobs", str(args.jobs)])
    tables = sorted(os.listdir(out))
    whole = all(open(os.path.join(out, t)).read().count("\n") > 1 for t in tables)
    notes = [line for line in done.stderr.splitlines() if line.startswith("pitchshift:")]
    last = notes[-1] if notes else ""
    print()
    print(f"one damaged file among {len(inputs)}: status {done.returncode}, {len(tables)} tables "
          f"({'all whole' if whole else 'SOME NOT WHOLE'}), summary: {last}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
