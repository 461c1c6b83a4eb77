"""Datasets that come through a stream rather than by a history's name:
standard input ("-"), and sockets named through rux.Socket."""

import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import rux
from labelled_support import make

OPEN = """
import sys, xarray
source = sys.stdin.buffer if sys.argv[2] == "buffer" else sys.argv[2]
try:
    ds = xarray.open_dataset(source, engine="rux", **eval(sys.argv[1]))
    print("sum", float(ds["data"].sum()))
except TypeError as e:
    print("TypeError", e)
"""


@pytest.mark.parametrize("source, keywords, expected", [
    ("-", {}, "sum 6.0"),
    # xarray keeps chunks= from the engine and then looks "-" up as a file
    # ("FileNotFoundError: '-'"); the engine refuses first and names the way.
    ("-", {"chunks": {}}, "TypeError xarray takes \"-\" for a file name"),
    ("-", {"chunks": {"axis2": 1}}, "TypeError xarray takes \"-\" for a file name"),
    ("buffer", {"chunks": {"axis2": 1}}, "sum 6.0"),
])
def test_standard_input_in_chunks_goes_through_its_file_object(tmp_path, source, keywords,
                                                               expected):
    history = make(tmp_path / "small.H", np.ones((2, 3), np.float32))
    with open(history, "rb") as stdin:
        run = subprocess.run([sys.executable, "-c", OPEN, repr(keywords), source], stdin=stdin,
                             capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(expected), run.stdout + run.stderr


def listening_address(port, seconds=30):
    """The local address (hex, as /proc/net/tcp has it) of the socket
    listening on the port, once one does."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                if state == "0A" and int(local.split(":")[1], 16) == port:
                    return local.split(":")[0]
        time.sleep(0.05)
    return None


@pytest.mark.parametrize("listen, bound", [
    ({}, "0100007F"),                                # loopback alone by default
    ({"listen_address": "any"}, "00000000"),         # every interface
    ({"listen_address": "127.0.0.2"}, "0200007F"),
])
def test_a_listening_socket_listens_where_listen_address_says(listen, bound):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    # Another process: the library's state is one per process.
    writer = subprocess.Popen(
        [sys.executable, "-c",
         "import numpy as np, rux, sys; rux.write(rux.Socket(sys.argv[1], **eval(sys.argv[2])), "
         "np.arange(6, dtype=np.float32).reshape(2, 3), isoutstream=1)",
         ":%d:t0k3n" % port, repr(listen)], stderr=subprocess.PIPE, text=True)
    try:
        assert listening_address(port) == bound
        host = "127.0.0.2" if bound == "0200007F" else "127.0.0.1"
        with rux.open(rux.Socket("%s:%d:t0k3n" % (host, port))) as ds:
            np.testing.assert_array_equal(ds.read(), np.arange(6).reshape(2, 3))
            assert "listen_address" not in ds.history       # a setting, not an entry
        assert writer.wait(30) == 0, writer.stderr.read()
    finally:
        writer.kill()
        writer.wait()


def test_a_socket_keeps_its_listen_address_apart():
    assert rux.Socket(":1:t", listen_address="any") != rux.Socket(":1:t")
    assert "listen_address='any'" in repr(rux.Socket(":1:t", listen_address="any"))
    for bad in ("", 5):
        with pytest.raises(ValueError):
            rux.Socket(":1:t", listen_address=bad)


def test_a_write_bounds_its_socket_wait_with_connect_timeout():
    # Nobody connects: the listening form gives up after 1 s, not 30.
    run = subprocess.run(
        [sys.executable, "-c",
         "import numpy as np, rux\n"
         "try:\n"
         "    rux.write(rux.Socket(':0:t0k3n'), np.ones(3, np.float32), connect_timeout=1)\n"
         "except rux.Error as e:\n"
         "    print('rux.Error', e)\n"], capture_output=True, text=True, timeout=15)
    assert run.stdout.startswith("rux.Error"), run.stdout + run.stderr
    assert "open socket" in run.stdout
