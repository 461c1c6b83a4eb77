"""Runs docs/python.md: its sh and python blocks in order, in a copy of
examples/.  `tutorial.py <txt2dataset> <directory>` copies the figure it
makes into the directory (docs/ keeps the one shown there)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DOC = os.path.join(ROOT, "docs", "python.md")
FIGURE = "python-figure.png"

_BLOCK = re.compile(r"^```(sh|python)\n(.*?)^```$", re.S | re.M)


def blocks(doc=DOC):
    with open(doc) as f:
        return _BLOCK.findall(f.read())


def run(workdir, txt2dataset, timeout=300):
    """Runs the page's blocks in `workdir` (a copy of examples/ is made
    there); returns the path of the figure, which must have been written."""
    shutil.copytree(os.path.join(ROOT, "examples"), workdir, dirs_exist_ok=True)
    env = dict(os.environ, MPLBACKEND="Agg")
    # The blocks run elsewhere: keep a relative PYTHONPATH pointing here.
    env["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    env["PATH"] = os.path.dirname(os.path.abspath(txt2dataset)) + os.pathsep + env["PATH"]
    python = []
    for kind, code in blocks():
        if kind == "sh":
            subprocess.run(["bash", "-euo", "pipefail", "-c", code], cwd=workdir, env=env,
                           check=True, timeout=timeout)
        else:
            python.append(code)
    # One interpreter for every python block, as a reader would type them.
    subprocess.run(["/usr/bin/python3", "-c", "\n".join(python)], cwd=workdir, env=env,
                   check=True, timeout=timeout)
    figure = os.path.join(workdir, FIGURE)
    if not os.path.isfile(figure):
        raise RuntimeError(f"the tutorial wrote no {FIGURE}")
    return figure


def main(argv):
    if len(argv) != 3:
        sys.exit(f"usage: {argv[0]} path/to/txt2dataset directory")
    with tempfile.TemporaryDirectory() as work:
        figure = run(os.path.join(work, "examples"), argv[1])
        shutil.copy(figure, os.path.join(argv[2], FIGURE))


if __name__ == "__main__":
    main(sys.argv)
