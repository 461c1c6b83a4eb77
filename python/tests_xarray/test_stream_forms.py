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
