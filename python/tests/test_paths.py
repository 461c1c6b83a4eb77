"""What a source or target means: a str or path is a file whatever it
holds, "-" and file objects are the caller's descriptors at their position,
and only rux.Socket reaches a socket."""
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import rux

A = np.arange(6, dtype=np.float32).reshape(2, 3)

# Names the library would take for a command or a socket address.
NAMES = ["touch RAN && echo x|", "|touch RAN", "2024-01-01T10:30:x.H", "localhost:1.H",
         "-x.H", "a b=c.H", "::x:y.H"]


@pytest.mark.parametrize("name", NAMES)
def test_a_str_names_a_file_whatever_it_holds(work, name):
    start = time.monotonic()
    rux.write(name, A, datapath="%s/" % work)
    assert os.path.isfile(work / name)
    for source in (name, pathlib.Path(name), str(work / name)):
        with rux.open(source) as ds:
            np.testing.assert_array_equal(ds.read(), A)
    assert not os.path.exists(work / "RAN")
    assert time.monotonic() - start < 5  # no host lookup, no connection retries


@pytest.mark.parametrize("name", NAMES[:3])
def test_a_missing_file_with_such_a_name_runs_nothing(work, name):
    with pytest.raises(FileNotFoundError):
        rux.open(name)
    assert not os.path.exists(work / "RAN")
    assert rux._rux.open_tags() == []


def test_the_engine_opens_such_a_name_as_a_file(work):
    xarray = pytest.importorskip("xarray")
    name = str(work / "touch RAN && echo x|")
    rux.write(name, A, datapath="%s/" % work)
    with xarray.open_dataset(name, engine="rux") as ds:
        np.testing.assert_array_equal(ds["data"].values, A)
    assert not os.path.exists(work / "RAN")


SCRIPT = """
import sys, numpy as np, rux
sys.stdout.write("before\\n")
rux.write("-", np.arange(6, dtype=np.float32).reshape(2, 3), datapath=sys.argv[1] + "/")
print("after")
"""


def test_standard_output_is_written_where_it_stands(work):
    with open(work / "o.H", "wb") as out:
        r = subprocess.run([sys.executable, "-c", SCRIPT, str(work)], stdout=out,
                           stderr=subprocess.PIPE, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    text = (work / "o.H").read_text()
    assert text.startswith("before\n") and text.endswith("after\n")
    with rux.open("o.H") as ds:
        np.testing.assert_array_equal(ds.read(), A)


@pytest.mark.parametrize("mode", ["ab", "wb", "r+b"])
def test_a_file_object_is_written_at_its_position(work, mode):
    (work / "f.H").write_bytes(b"\t\tkept=1\n")
    with open(work / "f.H", mode) as f:
        if mode == "r+b":
            f.seek(0, os.SEEK_END)
        rux.write(f, A, datapath="%s/" % work)
        f.write(b"\t\tlater=2\n")
    text = (work / "f.H").read_text()
    assert text.startswith("" if mode == "wb" else "\t\tkept=1\n")
    assert text.endswith("\t\tlater=2\n") and "n1=3" in text
    with rux.open("f.H") as ds:
        np.testing.assert_array_equal(ds.read(), A)
        assert ds.history["later"] == "2"


def test_a_socket_is_reached_only_through_rux_socket(work):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    token = "t0k3n"
    written = []

    def writer():
        # Another process: the library's state is one per process.
        written.append(subprocess.run(
            [sys.executable, "-c",
             "import numpy as np, rux, sys; rux.write(rux.Socket(sys.argv[1]), "
             "np.arange(6, dtype=np.float32).reshape(2, 3), isoutstream=1)",
             ":%d:%s" % (port, token)], capture_output=True, timeout=60))

    t = threading.Thread(target=writer)
    t.start()
    try:
        # The library's connecting form tries again until the writer listens.
        with rux.open(rux.Socket("localhost:%d:%s" % (port, token))) as ds:
            np.testing.assert_array_equal(ds.read(), A)
    finally:
        t.join(60)
    assert written[0].returncode == 0, written[0].stderr.decode()


@pytest.mark.parametrize("address", ["x.H", "a|b:c", 5])
def test_a_socket_address_has_a_colon_and_no_command(address):
    with pytest.raises(ValueError):
        rux.Socket(address)


@pytest.mark.parametrize("bad", [None, 3.5, ["a.H"]])
def test_other_sources_are_refused(bad):
    with pytest.raises(TypeError):
        rux.open(bad)
    with pytest.raises(TypeError):
        rux.write(bad, A)
