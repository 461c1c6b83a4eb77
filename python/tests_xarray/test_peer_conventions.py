"""The engine beside h5netcdf, netCDF4, scipy and zarr on the same data:
the keywords every backend takes, attributes as a netCDF user gets them,
and detection that claims histories only.  A peer Debian lacks is
skipped."""

import importlib
import threading

import numpy as np
import pytest
import xarray

import rux
from rux import xarray_backend
from labelled_support import grid, make

# engine, module it needs, the file name it writes, whether it takes lock=
PEERS = [("scipy", "scipy", "x.nc", True), ("h5netcdf", "h5netcdf", "x.h5", True),
         ("netcdf4", "netCDF4", "x.nc4", True), ("zarr", "zarr", "x.zarr", False)]


def peer(name):
    engine, module, filename, takes_lock = next(p for p in PEERS if p[0] == name)
    pytest.importorskip(module)
    return engine, filename, takes_lock


@pytest.fixture
def history(tmp_path):
    values = grid((3, 5))
    path = make(tmp_path / "cube.H", values, o=[0.25, -50.0], d=[0.004, 25.0],
                label=["time", "offset"], unit=["s", "m"], survey="line 7", gain=2.5,
                count=12, big=5_000_000_000)
    return path, values


def export(ds, engine, target):
    """ds written by a peer, with no fill value added."""
    encoding = {name: {"_FillValue": None} for name in ds.variables}
    if engine == "zarr":
        ds.to_zarr(target, encoding=encoding)
    else:
        ds.to_netcdf(target, engine=engine, encoding=encoding)


@pytest.fixture(params=[p[0] for p in PEERS])
def exported(request, history, tmp_path):
    """(rux history, the same exported by a peer, peer's engine, takes lock=)."""
    engine, filename, takes_lock = peer(request.param)
    path, _ = history
    target = str(tmp_path / filename)
    with xarray.open_dataset(path, engine="rux") as ds:
        export(ds, engine, target)
    return path, target, engine, takes_lock


def test_attributes_once_on_the_dataset_numbers_as_numbers(history):
    path, _ = history
    with xarray.open_dataset(path, engine="rux") as ds:
        attrs = ds.attrs
        assert ds["data"].attrs == {}
        assert ds["time"].attrs == {"label": "time", "unit": "s", "units": "s"}
    assert attrs["n1"] == 5 and type(attrs["n1"]) is int
    assert attrs["gain"] == 2.5 and attrs["count"] == 12 and attrs["survey"] == "line 7"
    # netCDF-3 holds int32 only: a larger integer is the exact float.
    assert attrs["big"] == 5e9 and type(attrs["big"]) is float
    assert isinstance(attrs["data_files"], str) and attrs["data_files"].endswith("@")


@pytest.mark.parametrize("text,value", [
    ("6", 6), ("-3", -3), ("0.004", 0.004), ("1e3", 1000.0), ("-.5", -0.5),
    ("2147483647", 2147483647), ("2147483648", 2147483648.0),
    ("123456789012345678901", "123456789012345678901"),
    ("xdr_float", "xdr_float"), ("1,2", "1,2"), ("nan", "nan"), ("", ""), ("6 s", "6 s"),
])
def test_an_entry_is_a_number_only_where_its_text_is_one(text, value):
    got = xarray_backend.attribute_value(text)
    assert got == value and type(got) is type(value)


KEYWORDS = [
    {}, {"decode_times": False}, {"decode_times": True}, {"mask_and_scale": False},
    {"mask_and_scale": True}, {"decode_timedelta": False}, {"use_cftime": False},
    {"concat_characters": False}, {"decode_coords": False}, {"decode_coords": "all"},
    {"decode_cf": False}, {"drop_variables": "data"}, {"drop_variables": ["time"]},
    {"drop_variables": ("data", "offset")}, {"lock": False}, {"lock": threading.Lock()},
]


def summary(ds):
    """What a user sees of a dataset, values included."""
    return ({k: v.attrs for k, v in ds.variables.items()},
            {k: (v.dims, v.dtype, v.values.tolist()) for k, v in ds.variables.items()},
            sorted(ds.coords), sorted(ds.indexes), dict(ds.sizes))


@pytest.mark.parametrize("keywords", KEYWORDS, ids=[repr(k) for k in KEYWORDS])
def test_the_keywords_every_backend_takes_mean_the_same(exported, keywords):
    path, target, engine, takes_lock = exported
    if "lock" in keywords and not takes_lock:
        pytest.skip(f"{engine} takes no lock=")
    with xarray.open_dataset(target, engine=engine, **keywords) as theirs, \
            xarray.open_dataset(path, engine="rux", **keywords) as ours:
        assert summary(ours) == summary(theirs)
        attrs = dict(theirs.attrs)
        assert ours.attrs == attrs


def test_every_attribute_exports_through_every_peer(exported):
    path, target, engine, _ = exported
    with xarray.open_dataset(target, engine=engine) as theirs, \
            xarray.open_dataset(path, engine="rux") as ours:
        xarray.testing.assert_identical(ours.load(), theirs.load())


def test_a_lock_is_held_around_each_read(history):
    path, values = history
    held = []

    class Watched:
        def __enter__(self):
            held.append(True)

        def __exit__(self, *exc):
            held.append(False)

    with xarray.open_dataset(path, engine="rux", lock=Watched()) as ds:
        assert held == []
        np.testing.assert_array_equal(ds["data"].isel(offset=1).values, values[1])
        assert held == [True, False]


def test_guess_can_open_claims_histories_and_nothing_the_peers_or_notes_hold(
        history, tmp_path):
    path, _ = history
    ours = xarray_backend.RuxBackendEntrypoint()
    engines = xarray.backends.list_engines()
    with open(path, "rb") as f:
        text = f.read()
    files = {"history": path, "history without suffix": tmp_path / "history"}
    files["history without suffix"].write_bytes(text)
    notes = {
        "notes with entries": b"meeting notes\n n1=5 in=/tmp/x\nesize=4\n",
        "notes with a title-like line": b"see below\n\nprog:   me@host   Mon Jan  4 06:26:54"
                                        b" 2027\nthen some text=here\nand plain prose\n",
        "a title line and no entry": b"\n\nprog:   me@host   Mon Jan  4 06:26:54 2027\n",
        "binary after a history text": text.replace(b"\t\tn1=", b"\t\tn1\0="),
    }
    for name, blob in notes.items():
        files[name] = tmp_path / name.replace(" ", "_")
        files[name].write_bytes(blob)
    # Data following the history behind an end mark is still a history.
    files["history and data in one file"] = tmp_path / "piped"
    files["history and data in one file"].write_bytes(text + b"\x04" + bytes(range(256)))
    with rux.open(path) as ds:
        files["data file"] = ds.data_files[0]
    for engine, module, filename, _ in PEERS:
        if importlib.util.find_spec(module):
            with xarray.open_dataset(path, engine="rux") as ds:
                export(ds, engine, str(tmp_path / filename))
            files[f"{engine} file"] = tmp_path / filename
    expected = {name: name.startswith("history") for name in files}
    got = {name: ours.guess_can_open(str(f)) for name, f in files.items()}
    assert got == expected
    # No peer claims a history, and each claims its own file.
    for engine, _, filename, _ in PEERS:
        if f"{engine} file" in files:
            claims = {name: engines[engine].guess_can_open(str(f))
                      for name, f in files.items() if name.startswith("history")}
            assert not any(claims.values()), (engine, claims)
            assert engines[engine].guess_can_open(str(files[f"{engine} file"]))
    assert not ours.guess_can_open(object()) and not ours.guess_can_open(str(tmp_path))
    # A binary file object: looked at, and left where it stood.
    for name in ("history without suffix", "notes with entries"):
        with open(files[name], "rb") as f:
            f.seek(2)
            assert ours.guess_can_open(f) == name.startswith("history") and f.tell() == 2
    with open(files["history without suffix"], "rb") as f, xarray.open_dataset(f) as ds:
        assert "data" in ds
    with xarray.open_dataset(files["history without suffix"]) as ds:   # no engine named
        assert "data" in ds
    with pytest.raises(ValueError, match="did not find a match"):
        xarray.open_dataset(files["notes with entries"])
