"""Keywords of rux.write cannot change the grid: entries the array and the
write decide are refused as keywords and dropped from entries=, names must
be entry names, and numpy scalars are written as Python's."""
import numpy as np
import pytest

import rux

A = np.zeros((2, 3), np.float32)


@pytest.mark.parametrize("entry", [
    {"n2": 1}, {"n1": 6}, {"o1": 5}, {"d2": 2}, {"label1": "x"}, {"unit2": "s"}, {"esize": 8},
    {"data_format": "xdr_int"}, {"in": "other@"}, {"hff": "h.H"}, {"gff": "g.H"}, {"n3": 4},
])
def test_a_keyword_naming_what_the_write_decides_is_refused(work, entry):
    with pytest.raises(ValueError, match="decides %s" % next(iter(entry))):
        rux.write("e.H", A, datapath="%s/" % work, **entry)
    assert not (work / "e.H").exists()


@pytest.mark.parametrize("name", ["x n2", "n2=1 x", "1a", "", "a.b", 'a"'])
def test_names_that_are_not_entry_names_are_refused(work, name):
    with pytest.raises(ValueError, match="not names of history entries"):
        rux.write("e.H", A, datapath="%s/" % work, **{name: 1})
    with pytest.raises(ValueError, match="not names of history entries"):
        rux.write("e.H", A, datapath="%s/" % work, entries={name: 1})


def test_a_datasets_own_entries_are_dropped_from_entries(work):
    rux.write("big.H", np.ones((4, 5, 6), np.float32), o=[1, 2, 3], label="x",
              datapath="%s/" % work, survey="north", format="native_float")
    with rux.open("big.H") as big:
        rux.write("sub.H", big[1], entries=big.history, datapath="%s/" % work)
        with pytest.raises(ValueError, match="decides"):
            rux.write("sub.H", big[1], datapath="%s/" % work, **big.history)
    with rux.open("sub.H") as sub:
        assert sub.shape == (5, 6) and sub.format == "xdr_float"
        assert sub.history["survey"] == "north" and sub.axes[0].o == 0
        np.testing.assert_array_equal(sub.read(), np.ones((5, 6)))


def test_values_cannot_add_entries(work):
    rux.write("e.H", A, datapath="%s/" % work, title='x" n2="1', note="a n1=9")
    with rux.open("e.H") as ds:
        assert ds.shape == (2, 3)
        assert ds.history["title"] == 'x" n2="1' and ds.history["note"] == "a n1=9"


def test_numpy_scalars_are_written_as_pythons(work):
    rux.write("e.H", A, datapath="%s/" % work, yes=np.True_, no=np.bool_(False), true=True,
              count=np.int64(7), wide=np.int64(2 ** 40), small=np.uint8(3),
              gain=np.float32(0.5), exact=np.float64(0.1))
    with rux.open("e.H") as ds:
        h = ds.history
        assert (h["yes"], h["no"], h["true"]) == ("yes", "no", "yes")
        assert (h["count"], h["wide"], h["small"]) == ("7", "1099511627776", "3")
        assert float(h["gain"]) == 0.5 and float(h["exact"]) == 0.1


@pytest.mark.parametrize("value", [2 ** 63, -2 ** 63 - 1, 2 ** 70])
def test_an_integer_wider_than_64_bits_is_refused(work, value):
    with pytest.raises(ValueError, match="64-bit"):
        rux.write("e.H", A, datapath="%s/" % work, big=value)
