"""Reads of one dataset side by side: threads of one process, and a forked
child beside its parent, each get the samples they ask for."""
import multiprocessing
import os
import threading

import numpy as np
import pytest

import rux

# The data in one file, and over four files of 1 MiB.
LAYOUTS = {"one file": {}, "four files": {"nfiles": 4, "filesize": 1}}
FORMATS = ["xdr_float", "native_float"]


def values(traces=1024, samples=1000):
    """About 4 MiB whose every sample differs from its neighbours."""
    return (np.arange(traces * samples, dtype=np.float32) * 0.5 - 7).reshape(traces, samples)


@pytest.fixture(params=[(layout, fmt) for layout in LAYOUTS for fmt in FORMATS],
                ids=lambda p: "%s, %s" % p)
def dataset(work, request):
    layout, fmt = request.param
    a = values()
    rux.write(work / "p.H", a, format=fmt, **LAYOUTS[layout])
    with rux.open(work / "p.H") as ds:
        assert len(ds.data_files) == (4 if LAYOUTS[layout] else 1)
        yield ds, a


def test_threads_reading_different_parts_at_once_get_their_samples(dataset):
    ds, a = dataset
    flat = a.reshape(-1)
    threads = 4
    start = threading.Barrier(threads)
    wrong = []

    def reader(k):
        rng = np.random.default_rng(k)
        start.wait(timeout=30)
        for _ in range(40):
            first = int(rng.integers(0, flat.size - 1))
            count = int(rng.integers(1, min(300_000, flat.size - first) + 1))
            if not np.array_equal(ds.read_samples(first, count), flat[first:first + count]):
                wrong.append(("read_samples", first, count))
            i = int(rng.integers(0, len(a)))
            if not np.array_equal(ds[i:i + 3], a[i:i + 3]):
                wrong.append(("slice", i))
        if not np.array_equal(ds.read(), a):
            wrong.append(("read",))

    pool = [threading.Thread(target=reader, args=(k,)) for k in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in pool)
    assert wrong == []


def test_a_forked_child_and_its_parent_each_read_what_they_ask_for(dataset):
    ds, a = dataset
    flat = a.reshape(-1)
    n = 200_000
    # The parent has read before the fork, so its data are open and have a
    # position; the child reads elsewhere, then the parent goes on.
    assert np.array_equal(ds.read_samples(0, n), flat[:n])
    child = os.fork()
    if child == 0:
        ok = (np.array_equal(ds.read_samples(3 * n, n), flat[3 * n:4 * n])
              and np.array_equal(ds[700:702], a[700:702]))
        os._exit(0 if ok else 1)
    _, status = os.waitpid(child, 0)
    assert os.WEXITSTATUS(status) == 0
    assert np.array_equal(ds.read_samples(n, n), flat[n:2 * n])
    assert np.array_equal(ds[5:7], a[5:7])


def _read_part(args):
    first, count = args
    return _inherited.read_samples(first, count)


_inherited = None


def test_a_fork_pool_and_its_parent_read_the_right_samples(dataset):
    global _inherited
    ds, a = dataset
    flat = a.reshape(-1)
    _inherited = ds
    parts = [(k * 100_000, 100_000) for k in range(8)]
    assert np.array_equal(ds.read_samples(0, 10), flat[:10])
    try:
        with multiprocessing.get_context("fork").Pool(2) as pool:
            got = pool.map(_read_part, parts, chunksize=1)
    finally:
        _inherited = None
    for (first, count), part in zip(parts, got):
        assert np.array_equal(part, flat[first:first + count])
    assert np.array_equal(ds.read_samples(10, 100_000), flat[10:100_010])
