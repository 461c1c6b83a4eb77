"""The xarray engine "rux": a dataset as one lazily read data variable.

Opening reads the history only.  Indexing goes through `RuxBackendArray`,
which turns an outer index into runs of samples (`byte_ranges`) and reads
just those through the library.  The array pickles as the history's path
and its shape, so dask tasks sent to other processes carry a description of
what to read, never data; each process opens the history itself.
"""

import collections
import os
import re
import threading

import numpy as np
import xarray
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

import rux
from . import byte_ranges

# The one data variable of a dataset opened by the engine.
VARIABLE = "data"

# Guards the table of datasets opened by path; the reads themselves need no
# lock: data in files are read at explicit offsets (pread), side by side.
_lock = threading.RLock()
_opened = collections.OrderedDict()
_KEEP_OPEN = 8


def _open_by_path(path):
    """A dataset of this process for `path`, opened again when the history
    was rewritten since."""
    st = os.stat(path)
    key = (os.getpid(), path, st.st_ino, st.st_mtime_ns, st.st_size)
    with _lock:
        ds = _opened.pop(key, None)
        if ds is None:
            ds = rux.open(path)
        _opened[key] = ds
        while len(_opened) > _KEEP_OPEN:
            (pid, *_), old = _opened.popitem(last=False)
            # One inherited through fork belongs to the parent: leave it be.
            if pid == os.getpid():
                old.close()
        return ds


def _reader(ds):
    return ds.read_samples


def native(dtype):
    return np.dtype(dtype).newbyteorder("=")


class RuxBackendArray(BackendArray):
    """The samples of one dataset, read on demand in runs of samples."""

    def __init__(self, path, shape, dtype, esize, dataset=None):
        self.path = path
        self.shape = tuple(shape)
        self.dtype = native(dtype)
        self.esize = esize
        self._dataset = dataset
        self._owner = os.getpid()

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        p = byte_ranges.plan(key, self.shape, self.esize)
        ds = self._dataset
        if ds is None or self._owner != os.getpid():
            if self.path is None:
                raise rux.Error("a dataset read from a stream was closed: its data "
                                "cannot be read again")
            ds = _open_by_path(self.path)
        return byte_ranges.read(p, _reader(ds), self.dtype)

    def close(self):
        with _lock:
            if self._dataset is not None and self._owner == os.getpid():
                self._dataset.close()
            self._dataset = None

    def __getstate__(self):
        if self.path is None:
            raise TypeError("a dataset read from a stream cannot be sent to another "
                            "process: open it from its history file")
        return {"path": self.path, "shape": self.shape, "dtype": self.dtype.str,
                "esize": self.esize}

    def __setstate__(self, state):
        self.__init__(state["path"], state["shape"], state["dtype"], state["esize"])


def dimension_names(labels):
    """Names of the axes, axis 1 first: its label, or "axis<i>" where the
    label is missing, not unique or the data variable's own name."""
    names = [label if label and label != VARIABLE else f"axis{i}"
             for i, label in enumerate(labels, 1)]
    while True:
        counts = collections.Counter(names)
        clash = [i for i, name in enumerate(names) if counts[name] > 1
                 and name != f"axis{i + 1}"]
        if not clash:
            return names
        for i in clash:
            names[i] = f"axis{i + 1}"


def _axis_fields(axis):
    label = getattr(axis, "label", None) or None
    unit = getattr(axis, "unit", None) or None
    return int(axis.n), float(axis.o), float(axis.d), label, unit


def to_xarray(ds, path=None, drop_variables=()):
    """An `xarray.Dataset` over the open rux dataset `ds`; `path` (absolute)
    lets the array be sent to other processes."""
    shape = tuple(ds.shape)
    axes = [_axis_fields(a) for a in list(ds.axes)[:len(shape)]]
    names = dimension_names([a[3] for a in axes])
    dims = tuple(reversed(names))
    coords = {}
    for name, (n, o, d, _, unit) in zip(names, axes):
        attrs = {"unit": unit, "units": unit} if unit else {}
        values = np.arange(n, dtype=np.float64)
        values *= d
        values += o
        coords[name] = xarray.Variable((name,), values, attrs)
    attrs = {str(k): v for k, v in dict(ds.history).items()}
    attrs["format"] = ds.format
    attrs["data_files"] = list(ds.data_files)
    array = RuxBackendArray(path, shape, ds.dtype, ds.esize, dataset=ds)
    variables = {}
    if VARIABLE not in drop_variables:
        data = indexing.LazilyIndexedArray(array)
        variables[VARIABLE] = xarray.Variable(dims, data, dict(attrs))
    result = xarray.Dataset(variables, coords=coords, attrs=attrs)
    result.set_close(array.close)
    return result


_HISTORY_WORD = re.compile(rb"(?:^|\s)(?:n1|in|data_format|esize)=")


def looks_like_history(path):
    """A history's head is text with "name=value" entries before any end
    mark (byte 4)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8192)
    except OSError:
        return False
    head = head.split(b"\x04", 1)[0]
    return b"\0" not in head and bool(_HISTORY_WORD.search(head))


class RuxBackendEntrypoint(BackendEntrypoint):
    """xarray.open_dataset(history, engine="rux")."""

    description = "Open a rux dataset (a history and its data files) lazily"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        drop = set(drop_variables or ())
        # A path, which other processes can open again; else a stream.
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
        except TypeError:
            path = None
        if path == "-":
            path = None
        if path is not None:
            path = os.path.abspath(path)
        ds = rux.open(path if path is not None else filename_or_obj)
        try:
            return to_xarray(ds, path, drop)
        except BaseException:
            ds.close()
            raise

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
        except TypeError:
            return False
        return path.endswith(".H") or looks_like_history(path)
