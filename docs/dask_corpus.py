#!/usr/bin/env python3
"""Pitch contours of a folder of recordings, tracked on the workers of a
Dask cluster and gathered into one table.

    python3 docs/dask_corpus.py FOLDER [--out TABLE.csv] [--workers N]
                                       [--scheduler ADDRESS]

Every WAV file in FOLDER (integer PCM of 8 to 32 bits or float, any number
of channels) is
read and tracked with pitchshift.pitch_track on a worker, one file a task.
The table has the columns of `pitchshift pitch`, formatted as it prints
them, after a first column `file`; its rows are those the program prints
for each file, the files in name order. A file that fails is reported on
standard error with its name and reason, the others go on, and the exit
status is 1 (0 when every file gave its rows).

Without --scheduler the script starts a LocalCluster of N worker processes
(one thread each) on this machine. With --scheduler tcp://HOST:8786 it
sends the same tasks to a running cluster instead (`dask scheduler` on one
machine, `dask worker tcp://HOST:8786` on each of the others): every worker
needs the pitchshift module and must see FOLDER under the same path (a
shared file system).
"""

import argparse
import math
import os
import struct
import sys

import numpy as np
from dask.distributed import Client, LocalCluster

# The table's columns, as `pitchshift pitch` prints them: name, field of
# the array pitch_track returns, and format (None: a flag, 1 or 0).
COLUMNS = [
    ("time_s", "time", ".6f"),
    ("pitch_hz", "pitch", ".4f"),
    ("voiced", "voiced", None),
    ("confidence", "confidence", ".4f"),
    ("block_time_s", "block_time", ".6f"),
    ("block_pitch_hz", "block_pitch", ".4f"),
    ("mistuning_hz", "mistuning", ".4f"),
    ("peak_power", "peak_power", ".6g"),
    ("silent", "silent", None),
    ("nonfinite", "nonfinite", None),
]


def read_wav(path):
    """The samples of a WAV file (integer PCM of 8 to 32 bits or 32-bit
    float, plain or extensible) as float32, channels mixed down to their
    mean (summed in extended precision, as the program does), and its rate.
    Integers are scaled to -1 .. 1 as libsndfile scales them."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("no RIFF WAVE header")
    fmt, samples, pos = None, None, 12
    while pos + 8 <= len(data):
        chunk, size = data[pos : pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8 : pos + 8 + size]
        if chunk == b"fmt " and len(body) >= 16:
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]  # the subformat's code
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("no fmt or no data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    samples = samples[: len(samples) // (width * channels) * width * channels]
    if tag == 3 and bits == 32:
        x = np.frombuffer(samples, "<f4").astype(np.float32)
    elif tag != 1 or bits not in (8, 16, 24, 32) or channels < 1:
        raise ValueError(f"format {tag} with {bits} bits and {channels} channels")
    elif width == 1:
        x = (np.frombuffer(samples, np.uint8).astype(np.float32) - 128) / np.float32(128)
    elif width == 3:
        b = np.frombuffer(samples, np.uint8).reshape(-1, 3).astype(np.int32)
        v = (b[:, 0] << 8) | (b[:, 1] << 16) | (b[:, 2] << 24)
        x = v.astype(np.float32) / np.float32(2**31)
    else:
        kind = {2: "<i2", 4: "<i4"}[width]
        x = np.frombuffer(samples, kind).astype(np.float32) / np.float32(2.0 ** (bits - 1))
    if channels > 1:
        mixed = x.reshape(-1, channels).astype(np.longdouble).sum(axis=1) / channels
        x = mixed.astype(np.float32)
    return x, float(rate)


def track_file(path):
    """On a worker: the rows of one file as CSV lines without the file
    column, or the error that stopped it."""
    import pitchshift  # imported on the worker

    try:
        x, rate = read_wav(path)
    except (ValueError, OSError) as e:
        return None, f"not a WAV file we can read ({e})"
    try:
        rows = pitchshift.pitch_track(x, rate)
    except ValueError as e:  # the tracker's reason, naming the setting
        return None, str(e)
    if len(rows) == 0:
        return None, "shorter than one frame; nothing analysed"
    has_exact = ~np.isnan(rows["block_time"])

    def cell(value, form, i, name):
        if form is None:
            if name == "silent" and not has_exact[i]:
                return ""
            return "1" if value else "0"
        value = float(value)
        return "" if math.isnan(value) or math.isinf(value) else format(value, form)

    lines = [
        ",".join(cell(rows[field][i], form, i, name) for name, field, form in COLUMNS)
        for i in range(len(rows))
    ]
    return lines, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--out", help="the table's file; standard output by default")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--scheduler", help="address of a running cluster's scheduler")
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.folder) if n.lower().endswith(".wav"))
    paths = [os.path.abspath(os.path.join(args.folder, n)) for n in names]
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    with client:
        futures = client.map(track_file, paths, pure=False)
        results = client.gather(futures)

    out = open(args.out, "w") if args.out else sys.stdout
    failed = []
    out.write("file," + ",".join(name for name, _, _ in COLUMNS) + "\n")
    for name, (lines, error) in zip(names, results):
        if error is not None:
            failed.append(name)
            print(f"dask_corpus: {name}: {error}", file=sys.stderr)
            continue
        for line in lines:
            out.write(f"{name},{line}\n")
    if out is not sys.stdout:
        out.close()
    print(f"dask_corpus: {len(names) - len(failed)} of {len(names)} files tracked"
          + (f"; failed: {', '.join(failed)}" if failed else ""), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
