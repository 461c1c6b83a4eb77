"""Every error the library reports raises rux.Error with its message, in
this one interpreter, which then goes on: the converter's and the reading
program's bad inputs, in one table, each followed by a good round trip.
No tag and no descriptor is left behind."""
import os
import subprocess

import numpy as np
import pytest

import rux
from conftest import converter

GOOD = np.arange(12, dtype=np.float32).reshape(3, 4)
HISTORY = '\t\tn1=2\n\t\tn2=1\n\t\tin="stdin"\n\t\tdata_format="xdr_float"\n'
TWO = np.array([1.5, -2], ">f4").tobytes()


def history(work, text, name="h.H"):
    (work / name).write_bytes(text if isinstance(text, bytes) else text.encode())
    return name


def read_pipe(data):
    """Opens and reads a pipe that holds data and then ends."""
    r, w = os.pipe()
    os.write(w, data)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        return open_and_read(f)


def open_and_read(source):
    with rux.open(source) as ds:
        return ds.read()


def write_to_pipe_without_reader():
    r, w = os.pipe()
    os.close(r)
    with os.fdopen(w, "wb") as f:
        rux.write(f, GOOD, timeout=1)


def converter_pipe_cut(work):
    """The converter's pipe, cut two bytes into its data."""
    out = converter(work, "isoutstream=1", stdout=subprocess.PIPE).communicate(timeout=60)[0]
    return read_pipe(out[:out.index(b"\x04") + 3])


CASES = [
    # what, action(work), part of the message
    ("missing history", lambda w: rux.open("nothing.H"), 'cannot read the history "nothing.H"'),
    ("no history at all", lambda w: rux.open(history(w, "")), "n1 must exist"),
    ("unknown data format",
     lambda w: rux.open(history(w, HISTORY.replace("xdr_float", "bogus"))),
     "unknown data format: bogus"),
    ("missing data file",
     lambda w: open_and_read(history(w, '\t\tn1=4\n\t\tin="%s/gone@"\n' % w)),
     "invalid tag"),
    ("short data", lambda w: (
        (w / "d@").write_bytes(TWO[:6]),
        open_and_read(history(w, '\t\tn1=2\n\t\tin="%s/d@"\n' % w)))[1],
     "end after 6 of 8 bytes"),
    ("a format numpy cannot hold",
     lambda w: open_and_read(history(w, HISTORY.replace("xdr_float", "xdr_byte"))),
     'data format "xdr_byte" cannot be held'),
    ("a history that never ends", lambda w: rux.open("/dev/zero"),
     'input history "/dev/zero" of tag'),
    ("a pipe cut inside its end mark", lambda w: read_pipe((HISTORY + "\n\x0c").encode()),
     "end after 0 of 8 bytes"),
    ("a pipe cut inside a handshake mark",
     lambda w: read_pipe((HISTORY + "PIPE localhost 4").encode()),
     "end after 0 of 8 bytes"),
    ("a pipe cut inside its data",
     lambda w: read_pipe((HISTORY + "\n\x0c\x0c\x04").encode() + TWO[:6]),
     "end after 6 of 8 bytes"),
    ("the converter's pipe cut after its end mark", converter_pipe_cut, "end after 2 of 96 bytes"),
    ("data path missing", lambda w: rux.write("o.H", GOOD, datapath="%s/missing/" % w),
     'its data "{work}/missing/o.H@" cannot be opened'),
    ("history on a full device", lambda w: rux.write("/dev/full", GOOD, datapath="%s/" % w),
     "unable to write to output header /dev/full"),
    ("history in a missing directory", lambda w: rux.write("no/such/dir/o.H", GOOD),
     'cannot create the history "no/such/dir/o.H"'),
    ("a pipe whose reader is gone", lambda w: write_to_pipe_without_reader(),
     "unable to write to output header /dev/fd/"),
    ("too many data files", lambda w: rux.write("o.H", GOOD, datapath="%s/" % w, nfiles=1001),
     "nfiles to large"),
]


def open_descriptors():
    return sorted(os.listdir("/proc/self/fd"))


def test_every_bad_input_raises_and_the_interpreter_goes_on(work, capfd):
    pid = os.getpid()
    rux.write("good.H", GOOD, datapath="%s/" % work)
    before = open_descriptors()
    for what, action, message in CASES:
        with pytest.raises(rux.Error) as raised:
            action(work)
        assert message.format(work=work) in str(raised.value), (what, str(raised.value))
        assert rux._rux.open_tags() == [], what
        assert open_descriptors() == before, what
        # The next open and write work as if nothing had happened.
        np.testing.assert_array_equal(open_and_read("good.H"), GOOD)
        rux.write("again.H", GOOD, datapath="%s/" % work)
        np.testing.assert_array_equal(open_and_read("again.H"), GOOD)
    assert os.getpid() == pid
    # The library printed no message of its own on standard output.
    assert "unknown data format" not in capfd.readouterr().out
