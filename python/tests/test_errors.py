"""Every error the library reports raises rux.Error with its message, in
this one interpreter, which then goes on: the converter's and the reading
program's bad inputs, in one table, each followed by a good round trip.
No tag and no descriptor is left behind."""
import errno
import os
import pathlib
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


def last_trace(source):
    with rux.open(source) as ds:
        return ds[-1]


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
    ("missing history", lambda w: rux.open("nothing.H"), "No such file or directory: 'nothing.H'"),
    ("no history at all", lambda w: rux.open(history(w, "")),
     '"h.H" is not a dataset: its history has no entry n1'),
    ("unknown data format",
     lambda w: rux.open(history(w, HISTORY.replace("xdr_float", "bogus"))),
     "unknown data format: bogus"),
    ("missing data file",
     lambda w: open_and_read(history(w, '\t\tn1=4\n\t\tin="%s/gone@"\n' % w)),
     'invalid dataset "h.H" (its data "{work}/gone@" cannot be opened)'),
    ("short data", lambda w: (
        (w / "d@").write_bytes(TWO[:6]),
        open_and_read(history(w, '\t\tn1=2\n\t\tin="%s/d@"\n' % w)))[1],
     "end after 6 of 8 bytes"),
    ("axes far beyond the data", lambda w: (
        (w / "d@").write_bytes(TWO[:6]),
        open_and_read(history(w, '\t\tn1=2147483647 n2=1048576\n\t\tin="%s/d@"\n' % w)))[1],
     "end before the 9007199250546688 bytes wanted from byte 0"),
    # More samples than any byte offset reaches: refused before any read.
    ("axes beyond every byte offset, read whole", lambda w: (
        (w / "d@").write_bytes(TWO),
        open_and_read(history(w, '\t\tn1=666666666666666 n2=666666666666666\n'
                                 '\t\tin="%s/d@"\n' % w)))[1],
     "the data of h.H would reach past byte 9223372036854775807"),
    ("axes beyond every byte offset, its last trace", lambda w: (
        (w / "d@").write_bytes(TWO),
        last_trace(history(w, '\t\tn1=666666666666666 n2=666666666666666\n'
                              '\t\tin="%s/d@"\n' % w)))[1],
     "the data of h.H would reach past byte 9223372036854775807"),
    ("axes far beyond data that cannot be opened",
     lambda w: open_and_read(history(w, '\t\tn1=2147483647 n2=1048576\n\t\tin="%s/gone@"\n' % w)),
     'its data "{work}/gone@" cannot be opened'),
    ("a format numpy cannot hold",
     lambda w: open_and_read(history(w, HISTORY.replace("xdr_float", "xdr_byte"))),
     'data format "xdr_byte" cannot be held'),
    ("a history that never ends", lambda w: rux.open("/dev/zero"),
     'input history "/dev/zero" of dataset "/dev/zero" is longer than'),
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
     "[Errno 28] No space left on device: '/dev/full'"),
    ("history in a missing directory", lambda w: rux.write("no/such/dir/o.H", GOOD),
     "[Errno 2] No such file or directory: 'no/such/dir/o.H'"),
    ("a pipe whose reader is gone", lambda w: write_to_pipe_without_reader(),
     "[Errno 32] Broken pipe: '/dev/fd/"),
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


# The errors the system gave a reason for are also the OSError of it.
OS_ERRORS = [
    (lambda w: rux.open("missing.H"), FileNotFoundError, "missing.H"),
    (lambda w: rux.open(pathlib.Path("no") / "dir.H"), FileNotFoundError, "no/dir.H"),
    (lambda w: rux.open(str(w)), IsADirectoryError, "{work}"),
    (lambda w: rux.write(str(w), GOOD), IsADirectoryError, "{work}"),
    (lambda w: rux.write("/dev/full", GOOD), OSError, "/dev/full"),
    (lambda w: rux.write("o.H", GOOD, out="/dev/full"), OSError, "/dev/full"),
    (lambda w: write_to_pipe_without_reader(), BrokenPipeError, "/dev/fd/"),
    (lambda w: rux.open(""), FileNotFoundError, ""),
]


@pytest.mark.parametrize("action, kind, name", OS_ERRORS)
def test_system_errors_are_oserrors_and_rux_errors(work, action, kind, name):
    with pytest.raises(kind) as raised:
        action(work)
    e = raised.value
    assert isinstance(e, rux.Error) and e.errno is not None
    assert e.filename.startswith(name.format(work=work))
    assert "pyrux" not in str(e)
    if name == "/dev/full":
        assert e.errno == errno.ENOSPC


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_an_unreadable_history_is_a_permission_error(work):
    rux.write("p.H", GOOD, datapath="%s/" % work)
    os.chmod("p.H", 0)
    with pytest.raises(PermissionError):
        rux.open("p.H")


def test_messages_name_the_users_file_not_the_tag(work):
    (work / "n.H").write_text("\t\tn1=x\n")
    with pytest.raises(rux.Error) as raised:
        rux.open("n.H")
    assert '"n.H" is not a dataset' in str(raised.value) and "pyrux" not in str(raised.value)
    with pytest.raises(rux.Error) as raised:
        rux.write("o.H", GOOD, datapath="%s/missing/" % work)
    assert "pyrux" not in str(raised.value) and '"o.H"' in str(raised.value)


def test_a_history_that_is_not_utf8_opens(work):
    rux.write("l.H", GOOD, datapath="%s/" % work)
    with open("l.H", "ab") as f:
        f.write('\t\ttitle="caf\xe9"\n'.encode("latin-1") + b"\t\tnote=\"\xe2\x82\xac\"\n")
    with rux.open("l.H") as ds:
        assert ds.history["title"] == "caf\xe9" and ds.history["note"] == "\u20ac"
        np.testing.assert_array_equal(ds.read(), GOOD)
