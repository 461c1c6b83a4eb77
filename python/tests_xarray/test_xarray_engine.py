"""xarray.open_dataset(history, engine="rux"): names, coordinates,
attributes, and reads of exactly the selected bytes."""

import os
import pickle

import numpy as np
import pytest
import xarray

import rux
from rux import xarray_backend
from labelled_support import bytes_read, grid, make, split


@pytest.fixture
def labelled(tmp_path):
    values = grid((4, 6))
    path = make(tmp_path / "out.H", values, o=[0.5, 100.0], d=[0.004, 25.0],
                label=["time", "offset"], unit=["s", "m"])
    return path, values


def test_the_engine_is_registered_with_xarray():
    assert "rux" in xarray.backends.list_engines()


def test_one_variable_named_dimensions_coordinates_and_attributes(labelled):
    path, values = labelled
    with xarray.open_dataset(path, engine="rux") as ds:
        assert list(ds.data_vars) == ["data"]
        da = ds["data"]
        assert da.dims == ("offset", "time")
        np.testing.assert_allclose(da["time"], 0.5 + 0.004 * np.arange(6))
        np.testing.assert_allclose(da["offset"], 100.0 + 25.0 * np.arange(4))
        assert da["time"].attrs == {"label": "time", "unit": "s", "units": "s"}
        assert da["offset"].attrs == {"label": "offset", "unit": "m", "units": "m"}
        assert da.attrs == {}                  # the history is the dataset's, once
        with rux.open(path) as direct:
            assert ds.attrs["format"] == direct.format == "xdr_float"
            assert ds.attrs["data_files"] == ";".join(direct.data_files)
            assert list(ds.attrs)[:-2] == list(direct.history)
        assert (ds.attrs["n1"], ds.attrs["o2"], ds.attrs["d1"]) == (6, 100, 0.004)
        assert ds.attrs["label1"] == "time"
        assert da.dtype == np.dtype("=f4")
        np.testing.assert_array_equal(da.values, values)
        np.testing.assert_array_equal(da.sel(time=0.508, method="nearest"), values[:, 2])


@pytest.mark.parametrize("labels,names", [
    (["time", "offset"], ["time", "offset"]),
    (["", "offset"], ["axis1", "offset"]),
    (["x", "x"], ["axis1", "axis2"]),
    (["axis2", ""], ["axis1", "axis2"]),
    (["t", "x", "t"], ["axis1", "x", "axis3"]),
    (["data", "x"], ["axis1", "x"]),
])
def test_a_missing_or_repeated_label_falls_back_to_the_axis_number(labels, names):
    assert xarray_backend.dimension_names(labels) == names


class Reads:
    """Every run of samples the engine asks the library for."""

    def __init__(self, monkeypatch):
        self.calls = []
        real = xarray_backend._reader

        def counting(ds):
            read = real(ds)

            def read_samples(start, count):
                self.calls.append((start, count))
                return read(start, count)
            return read_samples
        monkeypatch.setattr(xarray_backend, "_reader", counting)

    def take(self):
        calls, self.calls = self.calls, []
        return calls


NT, NS = 8, 1500          # 6000-byte traces: a trace's gap is more than a page
CUTS = [3 * NS * 4 + 1002, 5 * NS * 4 + 2]   # inside samples of traces 3 and 5


@pytest.fixture
def spread(tmp_path):
    values = grid((NT, NS), seed=1)
    path = make(tmp_path / "spread.H", values)
    split(path, CUTS)
    return path, values


SELECTIONS = [
    ("one trace", {"axis2": 2}, [(2 * NS, NS)]),
    ("a trace cut by a file boundary", {"axis2": 3}, [(3 * NS, NS)]),
    ("traces across a boundary", {"axis2": slice(4, 7)}, [(4 * NS, 3 * NS)]),
    ("along the fast axis", {"axis1": slice(200, 300)},
     [(t * NS + 200, 100) for t in range(NT)]),
    ("samples on both sides of a cut", {"axis2": 3, "axis1": slice(240, 260)},
     [(3 * NS + 240, 20)]),
    ("a list of traces", {"axis2": [0, 5, 6]}, [(0, NS), (5 * NS, 2 * NS)]),
]


def test_opening_reads_the_history_and_nothing_else(spread):
    path, _ = spread
    xarray.open_dataset(path, engine="rux").close()    # xarray's own first-time reads
    before = bytes_read()
    empty = bytes_read() - before
    before = bytes_read()
    ds = xarray.open_dataset(path, engine="rux")
    system = bytes_read() - before - empty
    ds.close()
    assert abs(system - os.path.getsize(path)) <= 16, (system, os.path.getsize(path))


@pytest.mark.parametrize("name,selection,runs", SELECTIONS, ids=[s[0] for s in SELECTIONS])
def test_a_selection_reads_exactly_its_bytes(spread, monkeypatch, name, selection, runs):
    path, values = spread
    reads = Reads(monkeypatch)
    with xarray.open_dataset(path, engine="rux") as ds:
        assert reads.take() == []        # opening reads the history only
        da = ds["data"].isel(selection)
        expected = values[tuple(selection.get(d, slice(None)) for d in ("axis2", "axis1"))]
        da.isel({d: 0 for d in da.dims}).values      # warm up xarray's own paths
        reads.take()
        before = bytes_read()
        empty = bytes_read() - before
        before = bytes_read()
        got = da.values
        system = bytes_read() - before - empty
        assert reads.take() == runs
        np.testing.assert_array_equal(got, expected)
        selected = expected.size * 4
        assert abs(system - selected) <= 16, (system, selected)


def test_sel_by_coordinate_reads_only_the_selection(labelled, monkeypatch):
    path, values = labelled
    reads = Reads(monkeypatch)
    with xarray.open_dataset(path, engine="rux") as ds:
        got = ds["data"].sel(offset=150.0).values
    np.testing.assert_array_equal(got, values[2])
    assert reads.take() == [(12, 6)]


def test_chunks_are_dask_tasks_that_read_their_own_runs(spread, monkeypatch):
    path, values = spread
    reads = Reads(monkeypatch)
    with xarray.open_dataset(path, engine="rux", chunks={"axis2": 3}) as ds:
        da = ds["data"]
        assert da.chunks == ((3, 3, 2), (NS,))
        assert reads.take() == []
        np.testing.assert_array_equal(da.compute(scheduler="synchronous").values, values)
        # Chunk (3, 4, 5) holds both cuts; each chunk is one read of its traces.
        assert sorted(reads.take()) == [(0, 3 * NS), (3 * NS, 3 * NS), (6 * NS, 2 * NS)]


def test_a_task_pickles_as_a_description_without_data(spread):
    path, values = spread
    with xarray.open_dataset(path, engine="rux", chunks={"axis2": 3}) as ds:
        graph = ds["data"].data.__dask_graph__()
        blob = pickle.dumps(dict(graph))
    assert len(blob) < 4096, len(blob)
    assert values[3].astype(">f4").tobytes()[:16] not in blob
    assert values[3].tobytes()[:16] not in blob
    assert os.path.abspath(path).encode() in blob
    tasks = pickle.loads(blob)
    import dask
    got = dask.get(tasks, sorted(k for k in tasks if isinstance(k, tuple)))
    np.testing.assert_array_equal(np.concatenate(got), values)


def test_a_dataset_from_a_stream_reads_but_refuses_to_leave_its_process(labelled):
    path, values = labelled
    with open(path, "rb") as f, xarray.open_dataset(f, engine="rux", chunks={}) as ds:
        with pytest.raises(TypeError, match="history file"):
            pickle.dumps(dict(ds["data"].data.__dask_graph__()))
        np.testing.assert_array_equal(ds["data"].values, values)


def test_bad_input_raises_rux_error_when_it_is_met_and_the_next_open_works(labelled, tmp_path):
    path, values = labelled
    with pytest.raises(rux.Error):
        xarray.open_dataset(str(tmp_path / "missing.H"), engine="rux")
    with rux.open(path) as direct:
        (data,) = direct.data_files
    os.rename(data, data + ".away")
    with xarray.open_dataset(path, engine="rux") as ds:   # the history is all it reads
        with pytest.raises(rux.Error):
            ds["data"].values
    os.rename(data + ".away", data)
    with open(data, "r+b") as f:                           # short data
        f.truncate(4 * values.size - 2)
    with xarray.open_dataset(path, engine="rux") as ds:
        np.testing.assert_array_equal(ds["data"].isel(offset=0).values, values[0])
        with pytest.raises(rux.Error):
            ds["data"].isel(offset=3).values
