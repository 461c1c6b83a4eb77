"""A Python step in a chain keeps the history, as the library's programs
do; a write to a file takes a dataset's history when asked."""
import subprocess
import sys

import numpy as np

import rux
from conftest import READ_DATASET, converter, matrix

FILTER = """
import rux
with rux.open("-") as ds:
    a = ds.read()
rux.write("-", a[:2] * 2, survey="north", timeout=30)
"""


def test_a_filter_in_a_chain_carries_the_history_forward(work):
    source = converter(work, "timeout=30", stdout=subprocess.PIPE)
    step = subprocess.Popen([sys.executable, "-c", FILTER], stdin=source.stdout,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    source.stdout.close()
    reader = subprocess.run([READ_DATASET], stdin=step.stdout, capture_output=True, timeout=60)
    step.stdout.close()
    assert step.wait(60) == 0, step.stderr.read().decode()
    assert source.wait(60) == 0 and reader.returncode == 0, reader.stderr.decode()
    out = reader.stdout.decode()
    upstream, own = out.split("-c:", 1)
    assert "txt2dataset:" in upstream and "d1=0.004" in upstream  # the converter's section
    assert "survey=\"north\"" in own and "n2=2" in own
    assert "n1=6 n2=2" in out
    values = np.array([float(v) for v in out.split("\n")[out.split("\n").index("n1=6 n2=2") + 1:-2]],
                      np.float32)
    np.testing.assert_array_equal(values, (matrix()[:2] * 2).reshape(-1))


def test_a_file_takes_a_datasets_history_when_asked(work):
    rux.write("a.H", np.ones((3, 4, 5), np.float32), datapath="%s/" % work, survey="north")
    with rux.open("a.H") as a:
        rux.write("b.H", a[0], datapath="%s/" % work, history=a)
        rux.write("c.H", a[0], datapath="%s/" % work)
    text = (work / "b.H").read_text()
    assert text.startswith((work / "a.H").read_text())
    with rux.open("b.H") as b:
        assert b.shape == (4, 5) and b.history["survey"] == "north" and b.history["n3"] == "1"
        np.testing.assert_array_equal(b.read(), np.ones((4, 5)))
    with rux.open("c.H") as c:
        assert "survey" not in c.history
