"""A per-trace statistic over two worker processes on loopback: each
worker opens the history itself and reads the byte ranges of its tasks."""

import contextlib
import glob
import os
import shutil

import dask
import numpy as np
import pytest
import xarray

distributed = pytest.importorskip("distributed")

import rux
from labelled_support import make

NT, NS = 24576, 2000          # 187.5 MiB of xdr_float over three files
CHUNK = 2000                  # traces per task: several tasks cross a file boundary


@contextlib.contextmanager
def two_workers():
    """A loopback cluster of two worker processes that is closed, within
    bounded time, whatever the test does."""
    with dask.config.set({"distributed.comm.timeouts.connect": "30s"}):
        cluster = distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
            dashboard_address=None, silence_logs=40)
        try:
            client = distributed.Client(cluster, timeout="30s")
            try:
                yield client
            finally:
                client.close(timeout=30)
        finally:
            cluster.close(timeout=30)


@pytest.fixture
def disks(tmp_path):
    """Two data directories, emptied after the test: pytest keeps its
    temporary folders, and these hold a few hundred MiB."""
    disks = [tmp_path / "disk1", tmp_path / "disk2"]
    for d in disks:
        d.mkdir()
    yield disks
    for d in disks:
        shutil.rmtree(d)


def test_per_trace_rms_over_two_worker_processes_matches_numpy(tmp_path, disks):
    values = np.random.default_rng(7).standard_normal((NT, NS), dtype=np.float32)
    values *= np.linspace(0.5, 3, NT, dtype=np.float32)[:, None]
    path = make(tmp_path / "big.H", values, datapath=f"{disks[0]}/;{disks[1]}/",
                nfiles=3, filesize=64, dirsize=128)
    del values
    assert len(glob.glob(f"{disks[0]}/*")) == 2 and len(glob.glob(f"{disks[1]}/*")) == 1

    with rux.open(path) as ds:
        assert len(ds.data_files) == 3
        whole = ds.read()
    expected = np.sqrt(np.einsum("ij,ij->i", whole, whole, dtype=np.float64) / NS)
    del whole

    with two_workers() as client, \
            xarray.open_dataset(path, engine="rux", chunks={"axis2": CHUNK}) as ds:
        da = ds["data"]
        rms = np.sqrt((da.astype(np.float64) ** 2).mean("axis1"))
        got = client.compute(rms).result(timeout=300)

        def datasets_opened():
            from rux import xarray_backend
            return len(xarray_backend._opened)
        opened = client.run(datasets_opened)
        pids = client.run(os.getpid)

    assert len(opened) == 2 and all(n == 1 for n in opened.values()), opened
    assert os.getpid() not in pids.values()
    np.testing.assert_allclose(got.values, expected, rtol=1e-12)
    assert got.dims == ("axis2",) and got.sizes["axis2"] == NT


def test_two_worker_processes_write_one_multi_file_dataset_as_a_write_at_once(tmp_path, disks):
    """192 MiB over three files on two directories, each chunk written by
    the worker that computed it; the client writes the history only."""
    nt, ns = 24576, 2048
    lazy = dask.array.random.RandomState(11).standard_normal((nt, ns), chunks=(1500, ns))
    array = xarray.DataArray(lazy.astype(np.float32), dims=("trace", "time"))
    settings = dict(datapath=f"{disks[0]}/;{disks[1]}/", nfiles=3, filesize=64, dirsize=128)
    many = str(tmp_path / "many.H")
    with two_workers() as client:
        def written_by_client():
            with open("/proc/self/io") as f:
                return int(next(line for line in f if line.startswith("wchar:")).split()[1])
        before = written_by_client()
        rux.write(many, array, **settings)
        client_bytes = written_by_client() - before
        assert client.run(lambda: 1)                 # the workers are still there
    assert client_bytes < 1 << 20, client_bytes
    once = str(tmp_path / "once.H")
    rux.write(once, array.compute(scheduler="threads"), **settings)
    with rux.open(many) as a, rux.open(once) as b:
        assert len(a.data_files) == len(b.data_files) == 3
        assert {k: v for k, v in a.history.items() if k != "in"} == \
               {k: v for k, v in b.history.items() if k != "in"}
        for x, y in zip(a.data_files, b.data_files):
            assert os.path.getsize(x) == os.path.getsize(y) and x.replace("many", "once") == y
            with open(x, "rb") as fx, open(y, "rb") as fy:
                while True:
                    bx, by = fx.read(1 << 24), fy.read(1 << 24)
                    assert bx == by
                    if not bx:
                        break
