"""The scripts of docs/scaling.md, saved and run as the text says.  (The
several-hosts recipes run in tests/hosts/run, which needs root.)"""

import os
import pathlib
import re
import signal
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("distributed")

import rux
from labelled_support import make

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "scaling.md"


def script(name):
    """The first python block after the text names `name`."""
    text = DOC.read_text()
    at = text.index(f"`{name}`")
    return re.search(r"```python\n(.*?)```", text[at:], re.S).group(1)


def run_bounded(argv, cwd, seconds):
    """Runs argv in a session of its own, killed whole (with every worker
    process it started) when it outlives the seconds."""
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        pytest.fail(f"{argv} still ran after {seconds} s:\n{err[-2000:]}")
    return child.returncode, out, err


def test_the_one_host_recipe_runs_as_a_script(tmp_path):
    values = np.random.default_rng(3).standard_normal((6000, 300), dtype=np.float32)
    values *= np.linspace(1, 4, 6000, dtype=np.float32)[:, None]
    history = make(tmp_path / "line7.H", values, nfiles=3, filesize=3)
    (tmp_path / "rms.py").write_text(script("rms.py"))
    status, _, err = run_bounded([sys.executable, "rms.py", history, "rms.H"], tmp_path, 120)
    assert status == 0, err[-2000:]
    with rux.open(str(tmp_path / "rms.H")) as ds:
        got = ds.read()
    expected = np.sqrt((values.astype("f8") ** 2).mean(axis=1)).astype("f4")
    np.testing.assert_allclose(got, expected, rtol=1e-6)
