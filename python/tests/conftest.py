"""Fixtures shared by the package's tests: the programs of this build and a
working directory that is also the data path."""
import os
import shutil
import subprocess

import numpy as np
import pytest

TXT2DATASET = os.environ.get("RUX_TXT2DATASET", "txt2dataset")
READ_DATASET = os.environ.get("RUX_READ_DATASET", "read_dataset")
EXAMPLES = os.environ.get("RUX_EXAMPLES", os.path.join(os.path.dirname(__file__), "../../examples"))
GRID = ["n1=6", "o1=0", "d1=0.004", "n2=4", "o2=0", "d2=1"]


@pytest.fixture
def work(tmp_path, monkeypatch):
    """A fresh directory, the current one, with the example matrices."""
    shutil.copytree(os.path.join(EXAMPLES, "Dat"), tmp_path / "Dat")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def converter(work, *words, **popen):
    """txt2dataset started in work with the example grid; data into work."""
    return subprocess.Popen([TXT2DATASET, *GRID, "datapath=%s/" % work, *words],
                            cwd=work, stdin=subprocess.DEVNULL, **popen)


def matrix(name="wgstack-2DPEF.txt"):
    """The example matrix as the converter reads it: text row i, column j
    is sample i of trace j, so traces x samples is the transpose."""
    return np.loadtxt(os.path.join(EXAMPLES, "Dat", name), dtype=np.float32).T.copy()


def read_with_c(history=None, stdin=None, words=()):
    """The C reader of the test suite: (history text, handshake, samples)."""
    args = [READ_DATASET, *words] + (["stdin=%s" % history] if history else [])
    r = subprocess.run(args, stdin=stdin, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    out = r.stdout
    first, rest = out.split(b"\n", 1)
    length = int(first.split()[1])
    text, rest = rest[:length], rest[length + 1:].decode().split("\n")
    handshake = rest[0] == "handshake yes"
    values = np.array([float(v) for v in rest[2:-2]], dtype=np.float32)
    assert rest[-2] == "end"
    return text, handshake, values
