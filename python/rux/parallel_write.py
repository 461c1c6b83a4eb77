"""One dataset written by many workers: `rux.write` of a dask array.

The library writes the history and makes its data files (the data path's
prefixes, `nfiles`, `filesize`, `dirsize`; each file claimed for that
history), with no data; the client at once moves the history aside to a
hidden name, sizes the files, and lets every dask task write its own
chunk's bytes where they belong, in the stored encoding, with pwrite: a
task carries file names and offsets, never other chunks' data.  Only after
every chunk has landed does the history come back under its name, so a
failure leaves nothing there that reads as a complete dataset (and the
files are removed).  The bytes are those of the same array written at
once.  Into a stream, or with out=, the array is computed by the client
and written at once.
"""

import bisect
import os

import numpy as np

import rux
from . import _rux, byte_ranges


class DataFiles:
    """The data files of a dataset being written, as a target of
    `dask.array.store`: `files[region] = block` writes the block's bytes."""

    def __init__(self, files, shape, dtype):
        self.files = files                      # (name, first byte, length), in order
        self.firsts = [f[1] for f in files]
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)            # as stored

    def __setitem__(self, key, block):
        block = np.ascontiguousarray(block, dtype=self.dtype)
        raw = memoryview(block.reshape(-1).view(np.uint8))
        esize = self.dtype.itemsize
        # A block of slices lies in runs of samples in C order, as its own bytes.
        runs = byte_ranges.plan(key, self.shape, esize, gap_bytes=0).runs
        done = 0
        descriptors = {}
        try:
            for start, count in runs:
                first, last = int(start) * esize, int(start + count) * esize
                while first < last:
                    # The last file starting at or before the byte (empty ones skipped).
                    k = bisect.bisect_right(self.firsts, first) - 1
                    name, base, length = self.files[k]
                    n = min(last, base + length) - first
                    fd = descriptors.get(k)
                    if fd is None:
                        fd = descriptors[k] = os.open(name, os.O_WRONLY | os.O_CLOEXEC)
                    put(fd, raw[done:done + n], first - base)
                    done += n
                    first += n
        finally:
            for fd in descriptors.values():
                os.close(fd)


def put(fd, view, offset):
    while len(view):
        n = os.pwrite(fd, view, offset)
        view, offset = view[n:], offset + n


def layout(names, sizes, nbytes, target):
    """(name, first byte, length) of each data file; as a write at once
    does, the files beyond the data stay empty."""
    files, first = [], 0
    for name, capacity in zip(names, sizes):
        length = min(capacity, nbytes - first)
        files.append((name, first, length))
        first += length
    if first < nbytes:
        raise rux.Error("the data files of %s hold %d of its %d bytes (nfiles, filesize "
                        "and dirsize give no room for more)" % (target, first, nbytes))
    return files


def write(target, array, o, d, label, unit, format, keywords, entries, history):  # noqa: A002
    import dask.array

    if isinstance(target, os.PathLike):
        target = os.fspath(target)
    if isinstance(target, bytes):
        target = os.fsdecode(target)
    if not isinstance(target, str) or target in ("", "-") or "out" in keywords:
        # A stream takes the data behind the history, and out= names the
        # one data file: the array is computed here and written at once.
        return rux.write(target, np.asarray(array), o, d, label, unit, format, entries,
                         history, **keywords)
    memory = rux._memory_type(format, np.empty(0, array.dtype))
    stored = rux._stored_dtype(format, memory.itemsize)
    data = dask.array.asarray(array).astype(memory, casting="same_kind")
    shape = data.shape if data.ndim else (1,)
    data = data.reshape(shape)
    name = os.path.abspath(target)
    nbytes = int(np.prod(shape)) * memory.itemsize

    hidden = os.path.join(os.path.dirname(name),
                          ".%s.writing-%d" % (os.path.basename(name), os.getpid()))
    tag, settings, values, inherited = rux._history_of_write(
        target, shape, memory, o, d, label, unit, keywords, entries, history)
    try:
        # An older dataset of that name must not read as complete meanwhile.
        if os.path.lexists(name):
            os.remove(name)
        _rux.write(tag, _rux.Source(name), settings, values, format, np.empty(0, np.uint8),
                   inherited)
    finally:
        rux._free_tag(tag)
    names = []
    try:
        with rux.open(name) as ds:
            names = list(ds.data_files)
        os.rename(name, hidden)
        files = layout(names, _rux.data_file_sizes(settings, len(names)), nbytes, name)
        for file, _, length in files:
            os.truncate(file, length)
        dask.array.store(data, DataFiles(files, shape, stored), lock=False)
        os.rename(hidden, name)
    except BaseException:
        for file in [name, hidden] + names:
            try:
                os.remove(file)
            except OSError:
                pass
        raise
