"""rux.write of a dask array: every task writes its own chunk in place, the
history comes last, and the bytes are those of the array written at once."""

import glob
import os

import dask
import dask.array as da
import numpy as np
import pytest
import xarray

import rux
from labelled_support import grid


def written(path):
    """(history entries but in=, [(file name, bytes)]) of a dataset."""
    with rux.open(path) as ds:
        history = {k: v for k, v in ds.history.items() if k != "in"}
        files = [(os.path.basename(f), open(f, "rb").read()) for f in ds.data_files]
    return history, files


def renamed(files, old, new):
    return [(name.replace(old, new), blob) for name, blob in files]


def disks(tmp_path):
    paths = [tmp_path / "disk1", tmp_path / "disk2"]
    for p in paths:
        p.mkdir(exist_ok=True)
    return f"{paths[0]}/;{paths[1]}/"


@pytest.mark.parametrize("format,dtype,chunks", [
    ("xdr_float", np.float32, (7, 100)),
    ("xdr_float", np.float64, (50, 33)),         # converted as a write at once does
    ("native_float", np.float32, (13, 250)),
    ("xdr_int", np.int32, (64, 64)),
    ("xdr_float", np.complex64, (16, 1000)),
    ("tmc_float", np.float32, (300, 17)),
    ("native_byte", np.uint8, (41, 1000)),
])
def test_chunks_written_in_place_are_the_bytes_of_a_write_at_once(tmp_path, format, dtype,
                                                                   chunks):
    if dtype == np.uint8:                               # 1.1 MiB and more
        values = (np.abs(grid((1200, 1000))) * 50).astype(dtype)
    else:
        values = (grid((300, 1000)) * 1000).astype(dtype)
    if np.iscomplexobj(values):
        values = values + 1j * values[::-1]
    array = xarray.DataArray(da.from_array(values, chunks=chunks), dims=("trace", "time"),
                             coords={"time": 0.25 + 0.004 * np.arange(1000)})
    settings = dict(datapath=disks(tmp_path), nfiles=4, filesize=1,
                    dirsize=2, format=format, survey="line 7")
    with dask.config.set(scheduler="threads"):
        rux.write(str(tmp_path / "many.H"), array, **settings)
    rux.write(str(tmp_path / "once.H"), array.compute(), **settings)
    many, once = written(tmp_path / "many.H"), written(tmp_path / "once.H")
    assert many[0] == once[0]
    assert renamed(many[1], "many.H", "once.H") == once[1]
    assert len(once[1]) == 4 and len(once[1][0][1]) == 1 << 20 and once[1][1][1]
    with rux.open(tmp_path / "many.H") as ds:
        np.testing.assert_array_equal(ds.read(), values.astype(ds.dtype.newbyteorder("=")))


def test_a_dataset_of_one_variable_and_what_cannot_be_written_so(tmp_path):
    values = grid((10, 20))
    ds = xarray.Dataset({"v": (("x", "t"), da.from_array(values, chunks=(3, 20)))})
    rux.write(tmp_path / "one.H", ds, datapath=f"{tmp_path}/")
    with rux.open(tmp_path / "one.H") as back:
        np.testing.assert_array_equal(back.read(), values)
        assert [a.label for a in back.axes[:2]] == ["t", "x"]
    two = ds.assign(w=ds["v"] * 2)
    with pytest.raises(rux.Error, match="one data variable, not 2: v, w"):
        rux.write(tmp_path / "two.H", two, datapath=f"{tmp_path}/")
    lazy = da.from_array(values, chunks=5)
    # More data than the files may hold: refused as a write at once refuses it.
    with pytest.raises(rux.Error, match="hold 2097152 of its 3145728 bytes"):
        rux.write(tmp_path / "f.H", da.zeros((3, 1 << 18), np.float32, chunks=(1, 1 << 18)),
                  datapath=f"{tmp_path}/", nfiles=2, filesize=1)
    assert sorted(os.listdir(tmp_path)) == ["one.H", "one.H@"]
    # Into a stream, or to the one data file out= names: computed, written at once.
    with open(tmp_path / "stream", "wb") as f:
        rux.write(f, lazy, isoutstream=1)
    with open(tmp_path / "stream", "rb") as f, rux.open(f) as back:
        np.testing.assert_array_equal(back.read(), values)
    rux.write(tmp_path / "o.H", lazy, out=str(tmp_path / "named"))
    with rux.open(tmp_path / "o.H") as back:
        assert back.data_files == [str(tmp_path / "named")]
        np.testing.assert_array_equal(back.read(), values)


def test_a_failed_chunk_leaves_no_history_and_no_data_files(tmp_path):
    values = grid((40, 50))
    path = tmp_path / "out.H"
    rux.write(path, values, datapath=f"{tmp_path}/")      # an older dataset of that name

    def fail_at_20(block, block_info=None):
        if block_info[0]["array-location"][0][0] == 20:
            raise OSError("disk gone")
        return block
    lazy = da.from_array(values, chunks=(10, 50)).map_blocks(fail_at_20, dtype=values.dtype)
    with dask.config.set(scheduler="threads"), pytest.raises(OSError, match="disk gone"):
        rux.write(path, lazy, datapath=f"{tmp_path}/", nfiles=2)
    assert os.listdir(tmp_path) == []
    with pytest.raises(rux.Error):
        rux.open(path)
    assert glob.glob(f"{tmp_path}/**", recursive=True) == [f"{tmp_path}/"]


def test_the_history_is_there_only_once_every_chunk_has_landed(tmp_path):
    values = grid((40, 50))
    path = tmp_path / "out.H"
    seen = []

    def look(block):
        seen.append((os.path.lexists(path), [n for n in os.listdir(tmp_path)
                                              if n.endswith(".H")]))
        return block
    lazy = da.from_array(values, chunks=(10, 50)).map_blocks(look, dtype=values.dtype)
    with dask.config.set(scheduler="threads"):
        rux.write(path, lazy, datapath=f"{tmp_path}/")
    assert len(seen) >= 4 and all(s == (False, []) for s in seen)   # (and a meta call)
    with rux.open(path) as ds:
        np.testing.assert_array_equal(ds.read(), values)
    assert sorted(os.listdir(tmp_path)) == ["out.H", "out.H@"]


def test_entries_and_a_carried_history_as_a_write_at_once_has_them(tmp_path):
    values = grid((6, 8))
    source = tmp_path / "source.H"
    rux.write(source, values, datapath=f"{tmp_path}/", survey="line 7")
    lazy = da.from_array(values, chunks=(2, 8))
    with rux.open(source) as ds:
        for name, array in (("many.H", lazy), ("once.H", values)):
            rux.write(tmp_path / name, array, datapath=f"{tmp_path}/", history=ds,
                      entries={"gain": 2, "format": "dropped"}, note="x")
    many, once = written(tmp_path / "many.H"), written(tmp_path / "once.H")
    assert many[0] == once[0] and many[0]["survey"] == "line 7" and many[0]["gain"] == "2"
    assert renamed(many[1], "many.H", "once.H") == once[1]
    # A bad entry name is refused before anything of an older dataset goes.
    with pytest.raises(ValueError, match="not names of history entries"):
        rux.write(tmp_path / "many.H", lazy, datapath=f"{tmp_path}/", entries={"1x": 1})
    assert written(tmp_path / "many.H") == many
