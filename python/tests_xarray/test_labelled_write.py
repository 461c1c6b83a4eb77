"""rux.write(target, DataArray): the grid from regular coordinates."""

import numpy as np
import pytest
import xarray

import rux
from labelled_support import grid, make


def axes_of(path):
    with rux.open(path) as ds:
        return [(a.n, a.o, a.d, a.label, a.unit) for a in ds.axes], ds.read()


def test_regular_coordinates_give_the_axes_and_come_back_through_the_engine(tmp_path):
    values = grid((3, 5))
    da = xarray.DataArray(
        values, dims=("offset", "time"),
        coords={"time": ("time", 0.25 + 0.004 * np.arange(5), {"units": "s"}),
                "offset": ("offset", np.array([-50.0, 0.0, 50.0]), {"unit": "m"})})
    path = str(tmp_path / "labelled.H")
    rux.write(path, da, datapath=f"{tmp_path}/")
    axes, data = axes_of(path)
    np.testing.assert_allclose([a[1:3] for a in axes[:2]], [(0.25, 0.004), (-50.0, 50.0)])
    assert [a[0] for a in axes[:2]] == [5, 3]
    assert [(a[3], a[4]) for a in axes[:2]] == [("time", "s"), ("offset", "m")]
    np.testing.assert_array_equal(data, values)

    with xarray.open_dataset(path, engine="rux") as ds:
        for dim in ("time", "offset"):
            np.testing.assert_allclose(ds[dim], da[dim])
        np.testing.assert_array_equal(ds["data"].values, values)
        back = str(tmp_path / "again.H")
        rux.write(back, ds["data"], datapath=f"{tmp_path}/")
    again, _ = axes_of(back)
    assert [(a[0], a[3], a[4]) for a in again] == [(a[0], a[3], a[4]) for a in axes]
    np.testing.assert_allclose([a[1:3] for a in again], [a[1:3] for a in axes], rtol=1e-6)


def test_missing_coordinates_and_fallback_names_and_arguments_that_win(tmp_path):
    da = xarray.DataArray(grid((2, 4)), dims=("axis2", "depth"))
    path = str(tmp_path / "plain.H")
    rux.write(path, da, d=[2.0, 1.0], datapath=f"{tmp_path}/")
    axes, _ = axes_of(path)
    assert [a[:3] for a in axes[:2]] == [(4, 0.0, 2.0), (2, 0.0, 1.0)]
    assert axes[0][3] == "depth" and not axes[1][3]


@pytest.mark.parametrize("coord,message", [
    (np.array([0.0, 1.0, 3.0, 4.0]), "value 1"),
    (np.array([5.0, 5.0, 5.0, 5.0]), "not regular"),
    (np.array([0.0, np.nan, 2.0, 3.0]), "not regular"),
    (np.array(["a", "b", "c", "d"]), "not numbers"),
    (np.arange(4).astype("datetime64[s]"), "not numbers"),
])
def test_an_irregular_coordinate_is_refused_and_nothing_written(tmp_path, coord, message):
    da = xarray.DataArray(grid((2, 4)), dims=("trace", "t"), coords={"t": coord})
    path = tmp_path / "bad.H"
    with pytest.raises(rux.Error, match=f"coordinate 't'.*{message}"):
        rux.write(str(path), da, datapath=f"{tmp_path}/")
    assert not path.exists()
