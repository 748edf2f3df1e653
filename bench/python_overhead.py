#!/usr/bin/env python3
"""Per-call cost of the Python module against the same work in C++.

Run by hand, after building the default preset:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_overhead.py \
        --cxx-bench build/default/bench/pitchshift_bench

Each figure is the best of several repeats (timeit for Python, benchmark
repetitions for C++), in microseconds per call: the machine's load only ever
adds time. With --cxx-bench the matching C++ benchmarks run too, and the difference
is the cost of crossing into Python: argument checks, copies between
complex64 and the library's pair of float arrays, the new result array and
the release of the GIL.
"""

import argparse
import json
import subprocess
import tempfile
import timeit

import numpy as np

import pitchshift

# Python call -> the C++ benchmark doing the same work per iteration.
CASES = {
    "fft n=512": "fft_forward/512",
    "estimate_pitch n=512": "estimator_alone/512",
    "FrequencyShifter.process 1000 samples": "shifter_one_tone",
    "FrequencyShifter.process 1000 samples, out=x": "shifter_one_tone",
    # Work close to nothing: what is left is the cost of the call itself.
    "approx_magnitude": None,
    "fft n=2": None,
    "FrequencyShifter.process 0 samples": None,
}


def python_timings(repeat, number):
    rng = np.random.default_rng(1)
    # The C++ benchmarks' signals: pitch_bench's tone (15 - j over each
    # period of 32) and shift_bench's sawtooth of period 40.
    x512 = (15.0 - np.arange(512) % 32 + 0j).astype(np.complex64)
    corr = pitchshift.spectral_correlation(
        rng.standard_normal(512).astype(np.float32), pitchshift.analysis_window(512)
    )
    tone = (1.0 - (2.0 * (np.arange(1000) % 40) + 1.0) / 40.0).astype(np.float32)
    shifter = pitchshift.FrequencyShifter(0.0125)
    in_place = tone.copy()
    x2 = x512[:2].copy()
    empty = np.zeros(0, np.float32)
    calls = {
        "fft n=512": lambda: pitchshift.fft(x512),
        "estimate_pitch n=512": lambda: pitchshift.estimate_pitch(corr, 8000),
        "FrequencyShifter.process 1000 samples": lambda: shifter.process(tone),
        "FrequencyShifter.process 1000 samples, out=x": lambda: shifter.process(in_place, out=in_place),
        "approx_magnitude": lambda: pitchshift.approx_magnitude(3.0, 4.0),
        "fft n=2": lambda: pitchshift.fft(x2),
        "FrequencyShifter.process 0 samples": lambda: shifter.process(empty),
    }
    return {
        name: min(timeit.repeat(call, repeat=repeat, number=number)) / number * 1e6
        for name, call in calls.items()
    }


def cxx_timings(path, repeat):
    """The best of `repeat` repetitions of each C++ benchmark, in microseconds."""
    wanted = sorted({v for v in CASES.values() if v})
    # The JSON goes to a file of its own: the binary's standard output also
    # carries its side-by-side summary table.
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(
            [
                path,
                f"--benchmark_out={report.name}",
                "--benchmark_out_format=json",
                f"--benchmark_repetitions={repeat}",
                "--benchmark_filter=^(" + "|".join(wanted) + ")$",
            ],
            check=True,
            capture_output=True,
        )
        results = json.load(report)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
    best = {}
    for b in results["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        best[name] = min(best.get(name, float("inf")), b["real_time"] * scale[b["time_unit"]])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cxx-bench", help="path of pitchshift_bench, to run the C++ side too")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--number", type=int, default=20000)
    args = parser.parse_args()

    py = python_timings(args.repeat, args.number)
    cxx = cxx_timings(args.cxx_bench, args.repeat) if args.cxx_bench else {}
    print(f"{'call':48} {'Python us':>10} {'C++ us':>10} {'overhead us':>12}")
    for name, cxx_name in CASES.items():
        line = f"{name:48} {py[name]:10.3f}"
        if cxx_name in cxx:
            line += f" {cxx[cxx_name]:10.3f} {py[name] - cxx[cxx_name]:12.3f}"
        print(line)


if __name__ == "__main__":
    main()
