"""Reading and writing datasets as arrays: shapes, axes, formats, history,
slices, sample ranges and memory maps."""
import os

import numpy as np
import pytest

import rux


@pytest.mark.parametrize("array, fmt, stored", [
    (np.arange(24, dtype=np.float32).reshape(4, 6) - 7.25, "xdr_float", ">f4"),
    (np.arange(5, dtype=np.float64) / 3, "xdr_float", ">f4"),
    (np.arange(60, dtype=np.float32).reshape(3, 4, 5), "xdr_float", ">f4"),
    ((np.arange(6) + 1j * np.arange(6)).astype(np.complex64).reshape(2, 3), "xdr_float", ">c8"),
    (np.arange(-6, 6, dtype=np.int32).reshape(3, 4) * 1000003, "xdr_int", ">i4"),
    (np.linspace(-1, 1, 12, dtype=np.float32).reshape(2, 6), "native_float", "=f4"),
    (np.arange(12, dtype=np.uint8).reshape(3, 4) * 20, "native_byte", "u1"),
    (np.zeros((0, 5), np.float32), "xdr_float", ">f4"),
])
def test_written_arrays_read_back_with_their_shape_type_and_values(work, array, fmt, stored):
    rux.write("a.H", array, format=fmt, datapath="%s/" % work)
    with rux.open("a.H") as ds:
        assert ds.format == fmt
        assert ds.dtype == np.dtype(stored)
        assert ds.shape == array.shape
        assert ds.esize == np.dtype(stored).itemsize
        got = ds.read()
        assert got.dtype.isnative
        expected = array.astype(np.dtype(stored).newbyteorder("="))
        np.testing.assert_array_equal(got, expected)
        assert (ds.memmap() == expected).all()


def test_axes_are_described_axis_one_first(work):
    rux.write("a.H", np.zeros((3, 4, 5), np.float32), o=[0, 10, -2.5], d=[0.004, 25, 1],
              label=["time", "offset", "line"], unit="m", datapath="%s/" % work)
    ds = rux.open("a.H")
    assert ds.axes == [rux.Axis(5, 0.0, 0.004, "time", "m"), rux.Axis(4, 10.0, 25.0, "offset", "m"),
                       rux.Axis(3, -2.5, 1.0, "line", "m")]
    assert (ds.ndim, ds.shape, ds.size, len(ds)) == (3, (3, 4, 5), 60, 3)
    ds.close()


def test_trailing_axes_of_one_do_not_count(work):
    with open("h.H", "w") as f:
        f.write('\t\tn1=4\n\t\tn2=3\n\t\tn3=1\n\t\tn4=1\n\t\tin="%s/d"\n' % work)
    (work / "d").write_bytes(np.arange(12, dtype=">f4").tobytes())
    with rux.open("h.H") as ds:
        assert (ds.ndim, ds.shape) == (2, (3, 4))
        assert ds.format == "xdr_float" and ds.esize == 4  # the library's defaults


def test_history_is_a_read_only_mapping_where_the_last_definition_wins(work):
    (work / "d").write_bytes(np.zeros(2, ">f4").tobytes())
    with open("h.H", "w") as f:
        f.write('\t\tn1=2 title="first"\n\t\tlabel1="one word"\n\t\ttitle="second one"\n'
                '\t\tin="%s/d"\n' % work)
    with rux.open("h.H") as ds:
        assert ds.history["title"] == "second one"
        assert ds.history["label1"] == "one word"
        assert ds.axes[0].label == "one word"
        with pytest.raises(TypeError):
            ds.history["title"] = "x"


def test_entries_and_settings_of_a_write(work):
    rux.write("a.H", np.ones((2, 3)), title='a "quoted" title', count=7, big=2 ** 40, gain=0.5,
              flag=True, datapath="%s/" % work)
    h = rux.open("a.H").history
    assert (h["title"], h["count"], h["big"], h["gain"], h["flag"]) == (
        'a "quoted" title', "7", "1099511627776", "0.5", "yes")
    assert "datapath" not in h
    assert h["in"] == "%s/a.H@" % work
    rux.write("b.H", np.ones(3), out="%s/named.data" % work)
    with rux.open("b.H") as ds:
        assert ds.data_files == ["%s/named.data" % work]
        np.testing.assert_array_equal(ds.read(), np.ones(3))


def test_slices_and_sample_ranges_read_what_they_name(work):
    a = np.arange(7 * 5, dtype=np.float32).reshape(7, 5)
    rux.write("a.H", a, datapath="%s/" % work)
    with rux.open("a.H") as ds:
        np.testing.assert_array_equal(ds[2], a[2])
        np.testing.assert_array_equal(ds[-1], a[-1])
        np.testing.assert_array_equal(ds[1:4], a[1:4])
        np.testing.assert_array_equal(ds[5:], a[5:])
        np.testing.assert_array_equal(ds[::3], a[::3])
        assert ds[4:2].shape == (0, 5)
        np.testing.assert_array_equal(ds.read_samples(3, 9), a.reshape(-1)[3:12])
        assert ds.read_samples(35, 0).shape == (0,)
        with pytest.raises(IndexError):
            ds[7]
        with pytest.raises(IndexError):
            ds.read_samples(30, 6)


def test_memmap_is_read_only_zero_copy_in_stored_order(work):
    a = np.arange(10, dtype=np.float32).reshape(2, 5)
    rux.write("a.H", a, datapath="%s/" % work)
    with rux.open("a.H") as ds:
        m = ds.memmap()
        assert m.dtype == np.dtype(">f4") and not m.flags.writeable
        np.testing.assert_array_equal(m, a)
        with open("%s/a.H@" % work, "r+b") as f:
            f.write(np.array([42], ">f4").tobytes())
        assert m[0, 0] == 42  # the file itself, not a copy


def test_data_following_the_history_in_one_file_are_found_behind_it(work):
    a = np.arange(8, dtype=np.float32).reshape(2, 4)
    with open("p.H", "wb") as f:
        rux.write(f, a, datapath="%s/" % work)  # a file object of an ordinary file
    # Written by name, the data went to the data path; here as well.
    with rux.open("p.H") as ds:
        np.testing.assert_array_equal(ds.read(), a)
    text = b'\t\tn1=4\n\t\tn2=2\n\t\tin="stdin"\n\t\tdata_format="xdr_float"\n\n\x0c\x0c\x04'
    (work / "f.H").write_bytes(text + a.astype(">f4").tobytes())
    with rux.open("f.H") as ds:
        assert ds.data_files == []
        np.testing.assert_array_equal(ds.read(), a)
        np.testing.assert_array_equal(ds.memmap(), a)
        np.testing.assert_array_equal(ds[1], a[1])


@pytest.mark.parametrize("fmt", ["xdr_byte", "vplot"])
def test_formats_numpy_cannot_hold_are_named(work, fmt):
    (work / "d").write_bytes(b"\0" * 16)
    with open("h.H", "w") as f:
        f.write('\t\tn1=4\n\t\tin="%s/d"\n\t\tdata_format="%s"\n' % (work, fmt))
    with rux.open("h.H") as ds:
        assert ds.format == fmt
        with pytest.raises(rux.Error, match=fmt):
            ds.read()
        with pytest.raises(rux.Error, match=fmt):
            ds.dtype
    with pytest.raises(rux.Error, match=fmt):
        rux.write("w.H", np.zeros(3), format=fmt)


def test_a_closed_dataset_says_so(work):
    rux.write("a.H", np.zeros(3), datapath="%s/" % work)
    ds = rux.open(os.path.join(str(work), "a.H"))
    ds.close()
    ds.close()
    with pytest.raises(rux.Error, match="closed"):
        ds.read()
