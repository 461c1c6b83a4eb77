"""Coordinates that cost nothing at open: an axis longer than an ordinary
index holds is o + d·i computed when read, and selects as pandas would."""

import pickle
import tracemalloc

import numpy as np
import pytest
import xarray

from rux import coordinates
from labelled_support import grid, make


def history(path, text):
    path.write_text("\n\ntest:   me@host   Mon Jan  4 06:26:54 2027\n" + text + "\n")
    return str(path)


def test_opening_costs_memory_independent_of_the_axes(tmp_path):
    path = history(tmp_path / "huge.H", "\t\tn1=300000000 n2=300000000 o1=0.5 d1=0.004 "
                                        "in=/dev/zero")
    xarray.open_dataset(path, engine="rux").close()    # xarray's own first imports
    tracemalloc.start()
    try:
        ds = xarray.open_dataset(path, engine="rux")
        ds["data"].isel(axis2=7, axis1=slice(-3, None)).values
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, peak
    assert ds.sizes == {"axis2": 300000000, "axis1": 300000000}
    np.testing.assert_array_equal(ds["axis1"][-2:].values,
                                  np.array([299999998, 299999999]) * 0.004 + 0.5)
    assert "AxisIndex" in repr(ds)
    ds.close()


def test_an_axis_of_two_to_the_31_minus_1_opens_and_reads_its_end(tmp_path):
    n = 2**31 - 1
    path = history(tmp_path / "long.H", f"\t\tn1={n} d1=2 in=/dev/zero")
    with xarray.open_dataset(path, engine="rux", chunks={"axis1": 1 << 28}) as ds:
        assert ds.sizes["axis1"] == n
        np.testing.assert_array_equal(ds["data"][-4:].values, np.zeros(4, np.float32))
        assert ds["axis1"][-1].item() == 2.0 * (n - 1)
        assert ds["axis1"].chunks is None         # computed, not cut into tasks
        assert len(pickle.dumps(ds["data"].data.__dask_graph__())) < 1 << 16


@pytest.fixture(params=[(0.25, 0.004), (100.0, -25.0)], ids=["rising", "falling"])
def both(request, tmp_path, monkeypatch):
    """The same small dataset with ordinary and with lazy indexes."""
    o, d = request.param
    values = grid((40, 30))
    path = make(tmp_path / "small.H", values, o=[o, -3.0], d=[d, 0.5])
    eager = xarray.open_dataset(path, engine="rux")
    monkeypatch.setattr(coordinates, "EAGER_MAX", 0)
    lazy = xarray.open_dataset(path, engine="rux")
    assert isinstance(lazy.xindexes["axis1"], coordinates.AxisIndex)
    assert not isinstance(eager.xindexes["axis1"], coordinates.AxisIndex)
    yield eager, lazy, o, d
    eager.close()
    lazy.close()


@pytest.fixture
def peer(both, tmp_path):
    """The same data through h5netcdf, as a netCDF user has it."""
    pytest.importorskip("h5netcdf")
    eager = both[0]
    eager.to_netcdf(tmp_path / "small.h5", engine="h5netcdf",
                    encoding={name: {"_FillValue": None} for name in eager.variables})
    with xarray.open_dataset(tmp_path / "small.h5", engine="h5netcdf") as ds:
        yield ds


def value(o, d, i):
    return i * d + o


QUERIES = [
    ("exact", lambda o, d: {"axis1": value(o, d, 7)}, {}),
    ("exact list", lambda o, d: {"axis1": [value(o, d, i) for i in (3, 0, 29)]}, {}),
    ("nearest", lambda o, d: {"axis1": value(o, d, 7.3)}, {"method": "nearest"}),
    ("nearest outside", lambda o, d: {"axis1": value(o, d, -40)}, {"method": "nearest"}),
    ("nearest array", lambda o, d: {"axis1": value(o, d, np.array([1.6, 28.9, 50]))},
     {"method": "nearest"}),
    ("pad", lambda o, d: {"axis1": value(o, d, 7.9)}, {"method": "pad"}),
    ("ffill", lambda o, d: {"axis1": value(o, d, 29.5)}, {"method": "ffill"}),
    ("backfill", lambda o, d: {"axis1": value(o, d, 7.1)}, {"method": "backfill"}),
    ("tolerance", lambda o, d: {"axis1": value(o, d, 7.1)},
     {"method": "nearest", "tolerance": 0.2}),     # in steps of the axis
    ("label slice", lambda o, d: {"axis1": slice(value(o, d, 3), value(o, d, 11.5))}, {}),
    ("label slice off the grid", lambda o, d: {"axis1": slice(value(o, d, 2.5),
                                                              value(o, d, 40))}, {}),
    ("label slice with a step", lambda o, d: {"axis1": slice(value(o, d, 3), None, 4)}, {}),
    ("open label slice", lambda o, d: {"axis1": slice(None, value(o, d, 4))}, {}),
    ("empty label slice", lambda o, d: {"axis1": slice(value(o, d, 9), value(o, d, 3))}, {}),
    ("a DataArray of labels", lambda o, d: {"axis1": xarray.DataArray(
        [value(o, d, 2), value(o, d, 5)], dims="pick")}, {}),
]


@pytest.mark.parametrize("name,labels,options", QUERIES, ids=[q[0] for q in QUERIES])
def test_sel_on_a_lazy_axis_gives_what_pandas_and_a_peer_give(both, peer, name, labels,
                                                                 options):
    eager, lazy, o, d = both
    want = labels(o, d)
    if "tolerance" in options:
        options = dict(options, tolerance=options["tolerance"] * abs(d))
    got = lazy.sel(want, **options).load()
    xarray.testing.assert_identical(got, eager.sel(want, **options).load())
    xarray.testing.assert_identical(got, peer.sel(want, **options).load())


@pytest.mark.parametrize("labels,options", [
    ({"axis1": 1e6}, {}), ({"axis1": [1e6]}, {}),
    ({"axis1": 1e6}, {"method": "nearest", "tolerance": 1.0}),
])
def test_a_label_not_on_a_lazy_axis_raises_key_error_as_pandas_does(both, labels, options):
    eager, lazy, *_ = both
    for ds in (eager, lazy):
        with pytest.raises(KeyError):
            ds.sel(labels, **options)


def test_a_lazy_axis_indexes_aligns_and_exports_as_an_ordinary_one(both, tmp_path):
    eager, lazy, o, d = both
    for key in (slice(2, 20, 3), slice(None, None, -2), [4, 1, 9], 5):
        xarray.testing.assert_identical(lazy.isel(axis1=key).load(),
                                        eager.isel(axis1=key).load())
    # Sliced, then selected by label again, without rounding drift.
    part = lazy.isel(axis1=slice(5, None, 2))
    assert part.sel(axis1=value(o, d, 9))["axis1"].item() == value(o, d, 9)
    # Lazy against lazy: equal axes need no reindexing; unequal ones join.
    xarray.testing.assert_identical((lazy["data"] - lazy["data"]).load(),
                                    (eager["data"] - eager["data"]).load())
    xarray.testing.assert_identical(
        (lazy["data"] + lazy["data"].isel(axis1=slice(3, 9))).load(),
        (eager["data"] + eager["data"].isel(axis1=slice(3, 9))).load())
    xarray.testing.assert_identical(
        xarray.concat([lazy.isel(axis1=slice(0, 4)), lazy.isel(axis1=slice(4, None))],
                      "axis1").load(), eager.load())
    lazy.to_netcdf(tmp_path / "lazy.nc", engine="scipy")
    with xarray.open_dataset(tmp_path / "lazy.nc", engine="scipy") as back:
        xarray.testing.assert_identical(back.load(), eager.load())
    np.testing.assert_array_equal(lazy.indexes["axis1"], eager.indexes["axis1"])


def test_chained_and_vectorised_indexing_compose_as_numpy_does(both):
    eager, lazy, *_ = both
    values = eager["data"].values
    for ds in (eager, lazy):
        da = ds["data"]
        np.testing.assert_array_equal(da[5:][::-2][1:, 3].values, values[5:][::-2][1:, 3])
        np.testing.assert_array_equal(da[:, 3:][[0, 2], -1].values, values[:, 3:][[0, 2], -1])
        np.testing.assert_array_equal(da[::3][[4, 1]][:, 7:2:-1].values,
                                      values[::3][[4, 1]][:, 7:2:-1])
        pick = da[2:].isel(axis1=xarray.DataArray([0, 9, 4], dims="z"),
                           axis2=xarray.DataArray([1, 0, 6], dims="z"))
        np.testing.assert_array_equal(pick.values, values[2:][[1, 0, 6], [0, 9, 4]])
        np.testing.assert_array_equal(pick["axis1"].values,
                                      eager["axis1"].values[[0, 9, 4]])


def test_an_ordinary_index_made_from_a_lazy_axis_reindexes_as_the_eager_one(both):
    eager, lazy, o, d = both
    labels = [value(o, d, 2), value(o, d, 2.5), value(o, d, 7)]
    ordinary = lazy.assign_coords(axis1=lazy["axis1"].values)
    assert not isinstance(ordinary.xindexes["axis1"], coordinates.AxisIndex)
    xarray.testing.assert_identical(ordinary.reindex(axis1=labels).load(),
                                    eager.reindex(axis1=labels).load())
