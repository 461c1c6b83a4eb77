"""A rux.Dataset indexed like a numpy array, reading only the runs of
samples the selection holds."""

import numpy as np
import pytest

import rux

SHAPE = (4, 5, 300)        # 1200-byte traces: a gap of a trace is read past


@pytest.fixture
def cube(tmp_path):
    values = np.random.default_rng(3).standard_normal(SHAPE).astype(np.float32)
    path = str(tmp_path / "cube.H")
    rux.write(path, values, datapath=f"{tmp_path}/")
    with rux.open(path) as ds:
        yield ds, values


KEYS = [
    1, -1, slice(1, 3), slice(None, None, -1), (1, 2), (1, 2, 7), (slice(None), 2),
    (Ellipsis, 0), (1, Ellipsis), (0, Ellipsis, slice(10, 290, 7)), (slice(None), 2, -3),
    [0, 2], ([3, 0, 3],), (slice(None), [4, 1], 5), (Ellipsis, [299, 0]),
    (2, slice(4, 0, -2), [5, 6, 7]), ([1, 2], slice(None), 0), (slice(0, 0),), (Ellipsis,), np.int64(2),
    (slice(None), np.array([1, 3])), (),
]


@pytest.mark.parametrize("key", KEYS, ids=[repr(k) for k in KEYS])
def test_basic_indexing_gives_what_numpy_gives(cube, key):
    ds, values = cube
    got = ds[key]
    want = values[key]
    assert got.shape == want.shape and got.dtype == want.dtype and type(got) is type(want)
    np.testing.assert_array_equal(got, want)


def bytes_read():
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def test_only_the_runs_selected_are_read(cube, monkeypatch):
    ds, values = cube
    ds[0, 0, 0]                                   # the data opened
    before = bytes_read()
    empty = bytes_read() - before
    before = bytes_read()
    ds[:, 2, 10:20]
    assert bytes_read() - before - empty == 4 * 10 * 4
    calls = []
    real = ds._read_range

    def counting(start, count):
        calls.append((start, count))
        return real(start, count)
    monkeypatch.setattr(ds, "_read_range", counting)
    np.testing.assert_array_equal(ds[:, 2, 10:20], values[:, 2, 10:20])
    assert calls == [(t * 1500 + 600 + 10, 10) for t in range(4)]
    calls.clear()
    np.testing.assert_array_equal(ds[[0, 3], 2], values[[0, 3], 2])
    assert calls == [(600, 300), (3 * 1500 + 600, 300)]


@pytest.mark.parametrize("key,message", [
    ((0, 0, 0, 0), "too many indices"),
    ((Ellipsis, 0, Ellipsis), "single ellipsis"),
    (4, "out of bounds"), ((0, -6), "out of bounds"),
    (([0, 1], [0, 1]), "one axis only"),
    (np.zeros(SHAPE, bool), "none of them"), ([True, False, True, True], "none of them"),
    (None, "none of them"), ("a", "none of them"), (1.5, "none of them"),
    ([[0, 1]], "none of them"), (([0, 9],), "out of bounds"),
])
def test_anything_else_raises_index_error_with_a_message(cube, key, message):
    ds, _ = cube
    with pytest.raises(IndexError, match=message):
        ds[key]
