"""One dataset written by many workers: rux.write of a dask array against
to_zarr of the same array, with the same workers.

The array (float32, chunks of whole traces) is made by the tasks
themselves, so both writers start from the same graph; each round removes
the previous output before the clock starts.  Rows: dask.distributed with
2 worker processes of one thread, and the threaded scheduler with 2
threads; columns: median seconds over the rounds and MiB/s, and the time
of making the array alone (stored nowhere), which both writers include.

Usage: PYTHONPATH=<build>/python /usr/bin/python3 bench/parallel_write.py
           [--dir /tmp] [--mib 512] [--rounds 5]
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

import dask
import dask.array
import numpy as np
import xarray

import rux

NS = 2048                                   # samples per trace
CHUNK = 4096                                # traces per task (32 MiB)


def array(mib):
    nt = mib * (1 << 20) // (4 * NS)
    lazy = dask.array.random.RandomState(3).standard_normal((nt, NS), chunks=(CHUNK, NS))
    return xarray.DataArray(lazy.astype(np.float32), dims=("trace", "time"), name="data")


class Nowhere:
    """A store target that keeps nothing: the cost of making the array."""

    def __setitem__(self, key, value):
        pass


def rounds(work, da, count):
    disks = [os.path.join(work, d) for d in ("disk1", "disk2")]
    times = {"rux.write": [], "to_zarr": [], "making only": []}
    for r in range(count):
        order = list(times)
        for name in order[r % 3:] + order[:r % 3]:
            for d in disks:
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            zarr_dir = os.path.join(work, "out.zarr")
            shutil.rmtree(zarr_dir, ignore_errors=True)
            t = time.perf_counter()
            if name == "rux.write":
                rux.write(os.path.join(work, "out.H"), da,
                          datapath=";".join(d + "/" for d in disks), nfiles=4, filesize=1024)
            elif name == "to_zarr":
                da.to_dataset().to_zarr(zarr_dir, compute=True)
            else:
                dask.array.store(da.data, Nowhere(), lock=False)
            times[name].append(time.perf_counter() - t)
    return {k: statistics.median(v) for k, v in times.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--mib", type=int, default=512)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="rux-parallel-write-", dir=args.dir)
    try:
        da = array(args.mib)
        mib = da.nbytes / (1 << 20)
        results = {}
        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None, silence_logs=40) as cluster, \
                Client(cluster):
            results["distributed, 2 processes"] = rounds(work, da, args.rounds)
        with dask.config.set(scheduler="threads", num_workers=2):
            results["threads, 2 threads"] = rounds(work, da, args.rounds)
        print(f"{mib:.0f} MiB of float32, {CHUNK} traces of {NS} samples per task, "
              f"median of {args.rounds} rounds")
        print("| scheduler | rux.write s | to_zarr s | rux.write MiB/s | to_zarr MiB/s "
              "| making only s |")
        print("|---|---|---|---|---|---|")
        for row, t in results.items():
            print(f"| {row} | {t['rux.write']:.3f} | {t['to_zarr']:.3f} | "
                  f"{mib / t['rux.write']:.0f} | {mib / t['to_zarr']:.0f} "
                  f"| {t['making only']:.3f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
