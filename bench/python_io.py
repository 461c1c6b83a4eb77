#!/usr/bin/python3
"""The Python package against plain numpy, in one run, page cache warm.

  write   rux.write(p, a) of native_float data vs a.tofile(f), and of
          xdr_float data vs a.astype(">f4").tofile(f), at each size
  read    rux.open(p).read() of xdr_float data
          vs numpy.fromfile(data_file, ">f4").astype("<f4")
  memmap  rux.open(p).memmap() of the large dataset vs of a 1 MiB one

Each pair runs in alternating rounds, every output removed before its
clock starts; the table gives the medians, the ratios rux/numpy
(large/small for memmap) and the targets (write and read 1.2, memmap 1.25:
the same cost within noise).  Exits 1 when the two sides do not agree on
the values or bytes, or when a ratio misses its target (not with
RUX_BENCH_SMOKE set in the environment).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_io.py [--dir D] [--mib N,...] [--rounds R]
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


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            bx, by = x.read(1 << 24), y.read(1 << 24)
            if bx != by:
                return False
            if not bx:
                return True


def bench_write(work, a, mib, fmt, rounds, rows):
    """rux.write against tofile of the same bytes; True when they agree."""
    big, raw = os.path.join(work, "w.H"), os.path.join(work, "numpy.raw")
    stored = ">f4" if fmt == "xdr_float" else None
    rux_t, numpy_t = [], []

    def clear():
        for name in os.listdir(work):
            if name.startswith("w.H") or name == "numpy.raw":
                os.remove(os.path.join(work, name))
    for r in range(rounds):
        for side in ((0, 1) if r % 2 == 0 else (1, 0)):
            clear()
            if side == 0:
                t, _ = timed(lambda: rux.write(big, a, format=fmt, datapath=work + "/"))
                rux_t.append(t)
            else:
                t, _ = timed(lambda: (a if stored is None else a.astype(stored)).tofile(raw))
                numpy_t.append(t)
    rux.write(big, a, format=fmt, datapath=work + "/")
    (a if stored is None else a.astype(stored)).tofile(raw)
    with rux.open(big) as ds:
        same = same_file(ds.data_files[0], raw)
    clear()
    peer = "a.tofile()" if stored is None else "astype().tofile()"
    rows.append(("write %s %d MiB" % (fmt, mib), "rux.write(p, a)", statistics.median(rux_t),
                 peer, statistics.median(numpy_t), 1.2))
    return same


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", default="/tmp", help="where the datasets go (default /tmp)")
    parser.add_argument("--mib", default="256,1024",
                        help="sizes of the large dataset (MiB, comma-separated)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sizes = [int(m) for m in args.mib.split(",")]

    work = tempfile.mkdtemp(prefix="rux-python-bench-", dir=args.dir)
    try:
        rows = []
        same_bytes = True
        n1 = 1024
        for mib in sizes:
            n2 = mib * 2 ** 20 // (4 * n1)
            a = (np.arange(n1 * n2, dtype=np.float32) % 9973 - 4000.5).reshape(n2, n1)
            for fmt in ("native_float", "xdr_float"):
                same_bytes = bench_write(work, a, mib, fmt, args.rounds, rows) and same_bytes
        mib = sizes[-1]
        datapath = work + "/"
        rux.write(os.path.join(work, "small.H"), a[:256], datapath=datapath)  # 1 MiB
        rux.write(os.path.join(work, "big.H"), a, datapath=datapath)
        with rux.open(os.path.join(work, "big.H")) as ds:
            data_file = ds.data_files[0]
        times = {k: [] for k in ("rux read", "numpy read", "memmap large", "memmap small")}
        same_values = True
        for _ in range(args.rounds):
            def rux_read():
                with rux.open(os.path.join(work, "big.H")) as ds:
                    return ds.read()
            t, got = timed(rux_read)
            times["rux read"].append(t)
            same_values = same_values and np.array_equal(got, a)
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
        rows += [
            ("read %d MiB" % mib, "rux.open(p).read()", med["rux read"],
             "fromfile().astype()", med["numpy read"], 1.2),
            ("memmap", "%d MiB" % mib, med["memmap large"], "1 MiB", med["memmap small"], 1.25),
        ]
        print("%-26s %-20s %10s   %-20s %10s %7s %7s" % ("", "rux", "median s", "against",
                                                      "median s", "ratio", "target"))
        missed = False
        for what, left, lt, right, rt, target in rows:
            ratio = lt / rt
            missed = missed or ratio > target
            print("%-26s %-20s %10.6f   %-20s %10.6f %7.3f %7.2f%s" % (
                what, left, lt, right, rt, ratio, target, "" if ratio <= target else "  MISSED"))
        print("same values read: %s; same bytes written: %s; %d cores" % (
            same_values, same_bytes, os.cpu_count()))
        if not (same_values and same_bytes):
            return 1
        if os.environ.get("RUX_BENCH_SMOKE"):
            print("smoke run: targets not enforced")
            return 0
        return 1 if missed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
