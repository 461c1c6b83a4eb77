"""The xarray engine and dask, one run, ratios printed.

1. Opening a dataset and selecting one trace costs the same whatever the
   size of the data: a 4 GiB dataset (a sparse file) against a 4 MiB one,
   rounds taken in turn, medians compared; both are cubes of traces of
   1024 samples.  The coordinates (o + d·i, in memory as xarray keeps
   them) grow with the axes, not with the data: a third line shows the same
   4 GiB as a million traces on one axis.
2. A per-trace RMS over 1 GiB (four files) with dask on 2 worker processes
   against the same in one numpy process (read whole, then reduce); the page
   cache is warm for both.

Usage: PYTHONPATH=<build>/python /usr/bin/python3 bench/xarray_dask.py
           [--dir /tmp] [--gib 1] [--rounds 31]
Exits 1 when the open-and-select ratio leaves 0.67..1.5.
"""

import argparse
import gc
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np
import xarray

import rux

NS = 1024                                   # samples per trace


def sparse_dataset(path, shape, datadir):
    """A dataset of `shape` (slowest axis first) whose data file is sparse:
    written through the library for one trace, then grown (later n2=, n3=
    win)."""
    rux.write(path, np.zeros((1,) * (len(shape) - 1) + shape[-1:], np.float32),
              datapath=datadir)
    with rux.open(path) as ds:
        (data,) = ds.data_files
    os.truncate(data, int(np.prod(shape)) * 4)
    with open(path, "a") as f:
        for axis, n in enumerate(reversed(shape[:-1]), 2):
            f.write(f"\n\t\tn{axis}={n}")
        f.write("\n")
    return path


def open_and_select(path, shape, r):
    """Opens, reads one trace (chosen by round `r`), closes."""
    trace = {f"axis{len(shape) - j}": (r * 7919 // (j + 1)) % n
             for j, n in enumerate(shape[:-1])}
    gc.collect()    # what the previous round left is not this round's cost
    t = time.perf_counter()
    with xarray.open_dataset(path, engine="rux") as ds:
        ds["data"].isel(trace).values
    return time.perf_counter() - t


def bench_open(work, rounds):
    """Medians of open + select one trace of 1024 samples: 4 MiB (32 × 32 ×
    1024), 4 GiB (1024 × 1024 × 1024) and 4 GiB of 2-D (1048576 × 1024),
    taken in turn."""
    shapes = [(32, 32, NS), (1024, 1024, NS), (1 << 20, NS)]
    paths = [sparse_dataset(os.path.join(work, f"s{i}.H"), shape, work + "/")
             for i, shape in enumerate(shapes)]
    for path, shape in zip(paths, shapes):
        with rux.open(path) as ds:
            assert tuple(ds.shape) == shape, (ds.shape, shape)
        open_and_select(path, shape, 0)
    times = [[] for _ in paths]
    for r in range(rounds):
        order = list(range(len(paths)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            times[i].append(open_and_select(paths[i], shapes[i], r))
    return [statistics.median(t) for t in times]


def rms_numpy(path):
    t = time.perf_counter()
    with rux.open(path) as ds:
        a = ds.read()
    rms = np.sqrt(np.einsum("ij,ij->i", a, a, dtype=np.float64) / a.shape[1])
    return time.perf_counter() - t, rms


def rms_dask(client, path, chunk):
    t = time.perf_counter()
    with xarray.open_dataset(path, engine="rux", chunks={"axis2": chunk}) as ds:
        rms = np.sqrt((ds["data"].astype(np.float64) ** 2).mean("axis1"))
        got = client.compute(rms).result(timeout=600)
    return time.perf_counter() - t, got.values


def bench_dask(work, gib):
    from distributed import Client, LocalCluster

    traces = int(gib * (1 << 30)) // (NS * 4)
    path = os.path.join(work, "rms.H")
    values = np.random.default_rng(3).standard_normal((traces, NS), dtype=np.float32)
    mib = -(-traces * NS * 4 // (4 << 20))       # four files hold it all
    rux.write(path, values, datapath=work + "/", nfiles=4, filesize=mib)
    del values
    chunk = 16384                                  # 64 MiB a task
    cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                           host="127.0.0.1", dashboard_address=None, silence_logs=40)
    try:
        client = Client(cluster, timeout="30s")
        try:
            rms_numpy(path)                        # warm the page cache
            rms_dask(client, path, chunk)          # and the workers' imports
            tn, want = rms_numpy(path)
            td, got = rms_dask(client, path, chunk)
            tn2, _ = rms_numpy(path)
            td2, _ = rms_dask(client, path, chunk)
            np.testing.assert_allclose(got, want, rtol=1e-12)
        finally:
            client.close(timeout=30)
    finally:
        cluster.close(timeout=30)
    return min(tn, tn2), min(td, td2), traces


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--gib", type=float, default=1.0)
    ap.add_argument("--rounds", type=int, default=31)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="rux-bench-xarray-", dir=args.dir)
    try:
        s, b, short = bench_open(work, args.rounds)
        tn, td, traces = bench_dask(work, args.gib)
    finally:
        shutil.rmtree(work)
    ratio = b / s
    rows = [
        ("open + select one trace, 4 MiB, 32 x 32 x 1024 (median)", f"{s * 1e3:8.2f}ms", ""),
        ("open + select one trace, 4 GiB sparse, 1024 x 1024 x 1024", f"{b * 1e3:8.2f}ms",
         f"{ratio:7.2f}"),
        ("  the same, 4 GiB sparse, 2-D: 1048576 x 1024", f"{short * 1e3:8.2f}ms",
         f"{short / s:7.2f}"),
        (f"per-trace RMS, {args.gib:g} GiB, one numpy process (best of 2)", f"{tn:9.2f}s", ""),
        (f"per-trace RMS, {args.gib:g} GiB, dask, 2 worker processes", f"{td:9.2f}s",
         f"{tn / td:7.2f}"),
    ]
    print(f"{'measure':<58} {'time':>10} {'ratio':>7}")
    for name, t, r in rows:
        print(f"{name:<58} {t:>10} {r:>7}")
    print(f"(ratios: against the 4 MiB dataset; numpy time / dask time, above 1 = dask "
          f"faster. The short-trace line also builds coordinates of 8 bytes a trace. "
          f"{traces} traces of {NS} samples for the RMS, {os.cpu_count()} cores)")
    if not 0.67 <= ratio <= 1.5:
        print("open + select depends on the size of the data", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
