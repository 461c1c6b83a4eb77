"""Fixtures shared by the package's tests: the programs of this build and a
working directory that is also the data path."""
import os
import subprocess

import numpy as np
import pytest

TXT2DATASET = os.environ.get("RUX_TXT2DATASET", "txt2dataset")
READ_DATASET = os.environ.get("RUX_READ_DATASET", "read_dataset")
GRID = ["n1=6", "o1=0", "d1=0.004", "n2=4", "o2=0", "d2=1"]


NAMES = ["wgstack-2DPEF.txt", "wgPEF1.txt", "wgPEF2.txt", "wgPEF11.txt", "wgPEF12.txt"]


def matrix(k=0):
    """Matrix k of the converter's five, traces x samples: text row i,
    column j is sample i of trace j.  Binary fractions and short decimals,
    so that text and float32 agree whoever parses them."""
    i, j = np.meshgrid(np.arange(6), np.arange(4))
    return ((i * 37 - j * 11 + k) / 16 - 1e-3 * k * (i + 1)).astype(np.float32)


@pytest.fixture
def work(tmp_path, monkeypatch):
    """A fresh directory, the current one, holding the converter's five
    text matrices."""
    os.mkdir(tmp_path / "Dat")
    for k, name in enumerate(NAMES):
        rows = matrix(k).T
        (tmp_path / "Dat" / name).write_text(
            "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in rows))
    monkeypatch.chdir(tmp_path)
    return tmp_path


def converter(work, *words, **popen):
    """txt2dataset started in work with the grid of the matrices; data into work."""
    return subprocess.Popen([TXT2DATASET, *GRID, "datapath=%s/" % work, *words],
                            cwd=work, stdin=subprocess.DEVNULL, **popen)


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
