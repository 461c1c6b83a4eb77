"""Datasets that come through a stream rather than by a history's name:
standard input ("-"), and sockets named through rux.Socket."""

import subprocess
import sys

import numpy as np
import pytest

import rux
from labelled_support import make

OPEN = """
import sys, xarray
kw = eval(sys.argv[1])
try:
    ds = xarray.open_dataset("-", engine="rux", **kw)
    print("sum", float(ds["data"].sum()))
except TypeError as e:
    print("TypeError", e)
"""


@pytest.mark.parametrize("keywords, expected", [
    ({}, "sum 6.0"),
    # xarray keeps chunks= from the engine and then looks "-" up as a file
    # ("FileNotFoundError: '-'"); the engine refuses first, saying why.
    ({"chunks": {}}, "TypeError a dataset read from a stream"),
    ({"chunks": {"axis2": 1}}, "TypeError a dataset read from a stream"),
])
def test_standard_input_opens_without_chunks_only(tmp_path, keywords, expected):
    history = make(tmp_path / "small.H", np.ones((2, 3), np.float32))
    with open(history, "rb") as stdin:
        run = subprocess.run([sys.executable, "-c", OPEN, repr(keywords)], stdin=stdin,
                             capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(expected), run.stdout + run.stderr
