#!/usr/bin/python3
"""The Python package against plain numpy, in one run, page cache warm.

  read    rux.open(p).read() of xdr_float data
          vs numpy.fromfile(data_file, ">f4").astype("<f4")
  memmap  rux.open(p).memmap() of the large dataset vs of a 1 MiB one
  write   rux.write(p, a) vs a.astype(">f4").tofile(f)

Each pair runs in alternating rounds; the table gives the medians and the
ratios rux/numpy (large/small for memmap).  Exits 1 when a ratio misses its
target (read and write 1.2, memmap 1.25: the same cost within noise) or when
the two sides do not agree on the values or bytes.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_io.py [--dir D] [--mib N] [--rounds R]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

import rux


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", default="/tmp", help="where the datasets go (default /tmp)")
    parser.add_argument("--mib", type=int, default=1024, help="size of the large dataset (MiB)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="rux-python-bench-", dir=args.dir)
    try:
        n1 = 1024
        n2 = args.mib * 2 ** 20 // (4 * n1)
        a = (np.arange(n1 * n2, dtype=np.float32) % 9973 - 4000.5).reshape(n2, n1)
        datapath = work + "/"
        times = {k: [] for k in ("rux read", "numpy read", "rux write", "numpy write",
                                 "memmap large", "memmap small")}

        rux.write(os.path.join(work, "small.H"), a[:256], datapath=datapath)  # 1 MiB
        for _ in range(args.rounds):
            t, _ = timed(lambda: rux.write(os.path.join(work, "big.H"), a, datapath=datapath))
            times["rux write"].append(t)
            t, _ = timed(lambda: a.astype(">f4").tofile(os.path.join(work, "numpy.raw")))
            times["numpy write"].append(t)
        data_file = rux.open(os.path.join(work, "big.H")).data_files[0]
        same_bytes = os.path.getsize(data_file) == os.path.getsize(os.path.join(work, "numpy.raw"))
        with open(data_file, "rb") as x, open(os.path.join(work, "numpy.raw"), "rb") as y:
            while same_bytes:
                bx, by = x.read(1 << 24), y.read(1 << 24)
                same_bytes = bx == by
                if not bx:
                    break
        os.remove(os.path.join(work, "numpy.raw"))

        for _ in range(args.rounds):
            def rux_read():
                with rux.open(os.path.join(work, "big.H")) as ds:
                    return ds.read()
            t, got = timed(rux_read)
            times["rux read"].append(t)
            same_values = np.array_equal(got, a)
            del got
            t, got = timed(lambda: np.fromfile(data_file, ">f4").astype("<f4"))
            times["numpy read"].append(t)
            same_values = same_values and np.array_equal(got.reshape(a.shape), a)
            del got

        def mapped(name):
            with rux.open(os.path.join(work, name)) as ds:
                return ds.memmap()[-1, -1]
        for _ in range(50 * args.rounds):
            for name, key in (("big.H", "memmap large"), ("small.H", "memmap small")):
                t, _ = timed(lambda: mapped(name))
                times[key].append(t)

        med = {k: statistics.median(v) for k, v in times.items()}
        rows = [
            ("read %d MiB" % args.mib, "rux.open(p).read()", med["rux read"],
             "fromfile().astype()", med["numpy read"], 1.2),
            ("write %d MiB" % args.mib, "rux.write(p, a)", med["rux write"],
             "astype().tofile()", med["numpy write"], 1.2),
            ("memmap", "%d MiB" % args.mib, med["memmap large"], "1 MiB", med["memmap small"], 1.25),
        ]
        print("%-14s %-20s %10s   %-20s %10s %7s %7s" % ("", "rux", "median s", "against",
                                                      "median s", "ratio", "target"))
        failed = not (same_values and same_bytes)
        for what, left, lt, right, rt, target in rows:
            ratio = lt / rt
            failed = failed or ratio > target
            print("%-14s %-20s %10.6f   %-20s %10.6f %7.3f %7.2f%s" % (
                what, left, lt, right, rt, ratio, target, "" if ratio <= target else "  MISSED"))
        print("same values read: %s; same bytes written: %s" % (same_values, same_bytes))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
