"""docs/python.md runs as written and draws its figure."""

import os
import struct

import pytest

import tutorial


def test_the_tutorial_runs_and_writes_its_figure(tmp_path):
    txt2dataset = os.environ.get("RUX_TXT2DATASET")
    if not txt2dataset:
        pytest.skip("RUX_TXT2DATASET names the converter (set by ctest)")
    kinds = [kind for kind, _ in tutorial.blocks()]
    assert kinds[0] == "sh" and kinds.count("python") >= 3
    figure = tutorial.run(tmp_path / "examples", txt2dataset)
    with open(figure, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", head[16:24]) == (900, 360)
    assert os.path.getsize(figure) > 10_000
    # The history written from the labelled DataArray names its axes.
    import rux
    with rux.open(str(tmp_path / "examples" / "stack.H")) as ds:
        assert [(a.label, a.unit) for a in ds.axes[:2]] == [("time", "s"), ("trace", "")]
