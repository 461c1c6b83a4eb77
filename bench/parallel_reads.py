#!/usr/bin/python3
"""Reads of one dataset from several threads, through the package.

1. k threads reading a 2 GiB xdr_float dataset of four files, each its own
   part in pieces of 4 MiB (Dataset.read_samples), against one thread
   reading it all: the speed-up of k threads, for k = 1, 2, 4, 8 up to the
   core count; target k/2 at the largest k.
2. A per-trace RMS (float64) with dask's threaded scheduler on 1, 2, 4 and
   8 threads (up to the core count), through the xarray engine, against
   the same on an uncompressed zarr store of the same values in the same
   chunks: targets at every thread count, time at most zarr's, and for
   more than one thread a speed-up over one thread no lower than zarr's.

Rounds alternate the sides (three times as many for the threads); medians.  Both data sets are read once before
the clock starts (page cache warm).  Exits 1 when values disagree, or when
a target is missed (not with RUX_BENCH_SMOKE set in the environment).

Usage: PYTHONPATH=<build>/python /usr/bin/python3 bench/parallel_reads.py
           [--dir /tmp] [--mib 2048] [--rounds 3]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

import dask
import numpy as np
import xarray

import rux

NS = 1024                  # samples per trace
PIECE = 1 << 20            # samples per read_samples call (4 MiB)
CHUNK_TRACES = 8192        # traces per dask chunk (32 MiB)


def thread_counts():
    cores = os.cpu_count() or 1
    return [k for k in (1, 2, 4, 8) if k <= cores] or [1]


def read_in_threads(path, k):
    """Seconds for k threads to read the whole dataset, each its own part;
    True when every piece held what it should."""
    with rux.open(path) as ds:
        total = ds.size
        bounds = [total * i // k for i in range(k + 1)]
        ok = [True] * k
        start = threading.Barrier(k + 1)

        def reader(i):
            start.wait()
            first = bounds[i]
            while first < bounds[i + 1]:
                count = min(PIECE, bounds[i + 1] - first)
                part = ds.read_samples(first, count)
                # The values are the sample index modulo 9973, less 4000.5.
                ok[i] = ok[i] and part[0] == (first % 9973) - 4000.5
                first += count
        pool = [threading.Thread(target=reader, args=(i,)) for i in range(k)]
        for t in pool:
            t.start()
        start.wait()
        t0 = time.perf_counter()
        for t in pool:
            t.join()
        return time.perf_counter() - t0, all(ok)


def rms(dataset, k):
    t0 = time.perf_counter()
    x = dataset["data"]
    got = np.sqrt((x.astype(np.float64) ** 2).mean(x.dims[-1])).compute(
        scheduler="threads", num_workers=k)
    return time.perf_counter() - t0, got.values


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--mib", type=int, default=2048, help="size of the dataset (MiB)")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    smoke = bool(os.environ.get("RUX_BENCH_SMOKE"))
    work = tempfile.mkdtemp(prefix="rux-bench-parallel-", dir=args.dir)
    failed = []
    try:
        traces = args.mib * (1 << 20) // (4 * NS)
        a = (np.arange(traces * NS, dtype=np.float32) % 9973 - 4000.5).reshape(traces, NS)
        path = os.path.join(work, "p.H")
        rux.write(path, a, datapath=work + "/", nfiles=4, filesize=-(-args.mib // 4))
        chunk = min(CHUNK_TRACES, max(traces // 16, 1))
        store = os.path.join(work, "p.zarr")
        xarray.Dataset({"data": (("axis2", "axis1"), a)}).to_zarr(
            store, encoding={"data": {"compressor": None, "chunks": (chunk, NS)}})
        want = np.sqrt(np.einsum("ij,ij->i", a, a, dtype=np.float64) / NS)
        del a
        with rux.open(path) as ds:
            assert len(ds.data_files) == 4, ds.data_files

        ks = thread_counts()
        # 1. Threads through the package.
        read_in_threads(path, 1)
        times = {k: [] for k in ks}
        right = True
        # A read of the whole takes a tenth of a second: more rounds here.
        for r in range(3 * args.rounds):
            for k in (ks if r % 2 == 0 else ks[::-1]):
                t, ok = read_in_threads(path, k)
                times[k].append(t)
                right = right and ok
        if not right:
            failed.append("threads read other values")
        one = statistics.median(times[1])
        print("%d MiB xdr_float over 4 files, read_samples in pieces of %d MiB; %d cores, "
              "load average %.1f" % (args.mib, PIECE * 4 >> 20, os.cpu_count(),
                                     os.getloadavg()[0]))
        print("%-8s %10s %9s %9s %8s" % ("threads", "median s", "GB/s", "speed-up", "target"))
        for k in ks:
            t = statistics.median(times[k])
            target = k / 2 if k == ks[-1] and k > 1 else None
            miss = target is not None and one / t < target
            if miss:
                failed.append("%d threads: speed-up %.2f below %.1f" % (k, one / t, target))
            print("%-8d %10.3f %9.2f %9.2f %8s%s" % (
                k, t, args.mib * (1 << 20) / t / 1e9, one / t,
                "%.1f" % target if target else "-", "  MISSED" if miss else ""))

        # 2. dask, threaded scheduler: the engine against zarr.
        opened = {"rux": xarray.open_dataset(path, engine="rux", chunks={"axis2": chunk}),
                  "zarr": xarray.open_zarr(store)}
        try:
            for name, ds in opened.items():
                _, got = rms(ds, ks[-1])        # warm caches and imports
                if not np.allclose(got, want, rtol=1e-12):
                    failed.append("%s: other RMS values" % name)
            rt = {(n, k): [] for n in opened for k in ks}
            for r in range(args.rounds):
                for k in ks:
                    for name in (("rux", "zarr") if r % 2 == 0 else ("zarr", "rux")):
                        rt[name, k].append(rms(opened[name], k)[0])
        finally:
            for ds in opened.values():
                ds.close()
        med = {key: statistics.median(v) for key, v in rt.items()}
        print()
        print("per-trace RMS, %d MiB, chunks of %d traces, dask threads" % (args.mib, chunk))
        print("%-8s %9s %9s %10s %10s %12s %12s" % ("threads", "rux s", "zarr s", "rux/zarr",
                                                   "target", "rux speed-up", "zarr speed-up"))
        for k in ks:
            r_t, z_t = med["rux", k], med["zarr", k]
            r_up, z_up = med["rux", 1] / r_t, med["zarr", 1] / z_t
            miss = r_t > z_t or (k > 1 and r_up < z_up)
            if miss:
                failed.append("RMS on %d threads: %.3f s against %.3f s, speed-up %.2f "
                              "against %.2f" % (k, r_t, z_t, r_up, z_up))
            print("%-8d %9.3f %9.3f %10.2f %10s %12.2f %12.2f%s" % (
                k, r_t, z_t, r_t / z_t, "<= 1, >= zarr" if k > 1 else "<= 1", r_up, z_up,
                "  MISSED" if miss else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    wrong = [f for f in failed if "values" in f]
    if wrong:
        print("FAILED: " + "; ".join(wrong))
        return 1
    if smoke:
        print("smoke run: targets not enforced")
        return 0
    if failed:
        print("missed: " + "; ".join(failed))
        return 1
    print("every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
