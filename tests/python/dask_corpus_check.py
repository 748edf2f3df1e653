#!/usr/bin/env python3
"""The Dask example (docs/dask_corpus.py) on a folder of recordings made by
sox, on a LocalCluster of two worker processes: its table holds, for every
file, the rows `pitchshift pitch` prints for it, and a damaged file is
named on standard error and in the exit status while the others go on.

    dask_corpus_check.py EXAMPLE PITCHSHIFT_PROGRAM
"""

import csv
import io
import os
import subprocess
import sys
import tempfile

example, program = sys.argv[1], sys.argv[2]


def sox(*args):
    subprocess.run(["sox", "-D", "-n", *args], check=True)


with tempfile.TemporaryDirectory() as folder:
    os.chdir(folder)
    os.mkdir("corpus")
    # Several rates and sample widths, voiced and unvoiced stretches, a
    # stereo mixdown.
    sox("-r", "16000", "-c", "1", "-b", "16", "corpus/glide.wav", "synth", "1.5", "sine", "120-480")
    sox("-r", "44100", "-c", "2", "-b", "16", "corpus/stereo.wav",
        "synth", "1", "sawtooth", "150", "sine", "330", "vol", "0.5")
    sox("-r", "8000", "-c", "1", "-b", "24", "corpus/noise.wav", "synth", "0.8", "pinknoise", "vol", "0.3")
    sox("-r", "48000", "-c", "1", "-b", "8", "corpus/low.wav", "synth", "1", "square", "70", "vol", "0.4")
    sox("-r", "22050", "-c", "1", "-e", "float", "-b", "32", "corpus/float.wav",
        "synth", "1", "triangle", "250-200", "vol", "0.6")
    good = ["float.wav", "glide.wav", "low.wav", "noise.wav", "stereo.wav"]
    with open("corpus/damaged.wav", "wb") as f:
        f.write(open("corpus/glide.wav", "rb").read()[:30])  # a header cut short

    run = subprocess.run([sys.executable, example, "corpus", "--out", "table.csv", "--workers", "2"],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 1, (run.returncode, run.stderr)
    assert "damaged.wav: not a WAV file we can read" in run.stderr, run.stderr
    assert "5 of 6 files tracked; failed: damaged.wav" in run.stderr, run.stderr

    table = list(csv.DictReader(open("table.csv")))
    files = [r["file"] for r in table]
    assert files == sorted(files), "the files are not in name order"
    assert sorted(set(files)) == good, sorted(set(files))
    for name in good:
        tool = subprocess.run([program, "pitch", f"corpus/{name}"], capture_output=True,
                              text=True, check=True)
        want = list(csv.DictReader(io.StringIO(tool.stdout)))
        got = [r for r in table if r["file"] == name]
        # The example's columns, each compared with the program's column of
        # the same name, as text.
        columns = [c for c in table[0] if c != "file"]
        missing = [c for c in columns if c not in want[0]]
        assert not missing, f"the program prints no column {missing}"
        assert len(got) == len(want), f"{name}: {len(got)} rows, the program {len(want)}"
        for i, (g, w) in enumerate(zip(got, want)):
            for c in columns:
                assert g[c] == w[c], f"{name}, row {i}, {c}: {g[c]!r}, the program {w[c]!r}"
        print(f"{name}: {len(got)} rows equal")
    voiced = {r["voiced"] for r in table}
    assert voiced == {"0", "1"}, "no voiced or no unvoiced frame in the corpus"
print("the Dask example gives pitchshift pitch's rows")
