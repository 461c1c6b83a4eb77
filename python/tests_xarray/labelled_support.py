"""Datasets for the engine's tests, written through the library."""

import os

import numpy as np

import rux


def grid(shape, seed=0):
    """Values that tell every sample apart."""
    rng = np.random.default_rng(seed)
    return rng.standard_normal(shape).astype(np.float32)


def make(path, array, **kw):
    """Writes `array` as the dataset `path`, its data beside it unless a
    data path is given."""
    path = os.fspath(path)
    kw.setdefault("datapath", os.path.dirname(os.path.abspath(path)) + "/")
    rux.write(path, array, **kw)
    return path


def split(path, cuts):
    """Moves the data of one-file dataset `path` into several files cut at
    the byte offsets `cuts` (a cut may fall inside a sample), the history's
    later `in=` naming them."""
    with rux.open(path) as ds:
        (data,) = ds.data_files
    with open(data, "rb") as f:
        blob = f.read()
    bounds = [0, *cuts, len(blob)]
    names = []
    for k in range(len(bounds) - 1):
        name = f"{data}.part{k}"
        with open(name, "wb") as f:
            f.write(blob[bounds[k]:bounds[k + 1]])
        names.append(name)
    os.remove(data)
    with open(path, "a") as f:
        f.write('\n\t\tin="' + ";".join(names) + '"\n')
    return names


def bytes_read():
    """Bytes this process has read through read(2) and its kin so far."""
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError("no rchar in /proc/self/io")
