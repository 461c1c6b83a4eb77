"""The xarray engine "rux": a dataset as one lazily read data variable.

Opening reads the history only.  Indexing goes through `RuxBackendArray`,
which turns an outer index into runs of samples (`byte_ranges`) and reads
just those through the library.  The array pickles as the history's path
and its shape, so dask tasks sent to other processes carry a description of
what to read, never data; each process opens the history itself.
"""

import collections
import contextlib
import os
import re
import sys
import threading

import numpy as np
import xarray
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

import rux
from . import byte_ranges, coordinates, header_keys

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
    """numpy.dtype: `dtype` in native byte order."""
    return np.dtype(dtype).newbyteorder("=")


class RuxBackendArray(BackendArray):
    """The samples of one dataset, read on demand in runs of samples.

    xarray's lazy array of the engine: indexing it (outer indexing) reads
    only the byte ranges the selection covers.  Pickled for dask workers, it
    carries the dataset's path and opens it again in the worker.

    Parameters
    ----------
    path : str or None
        The history's absolute path; None for a stream, read in place.
    shape : tuple of int
        Slowest axis first.
    dtype : numpy.dtype
        As stored; the array holds it in native byte order.
    esize : int
        Bytes per stored sample.
    dataset : rux.Dataset, optional
        The dataset already open in this process.
    lock : lock, optional
        Taken around each read, when the caller asks for one.
    """

    def __init__(self, path, shape, dtype, esize, dataset=None, lock=None):
        self.path = path
        self.shape = tuple(shape)
        self.dtype = native(dtype)
        self.esize = esize
        self.lock = lock if lock not in (None, False, True) else None
        self._dataset = dataset
        self._owner = os.getpid()

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        p = byte_ranges.plan(key, self.shape, self.esize)
        # A lock the caller gave is held; the engine's own reads need none.
        with self.lock if self.lock is not None else contextlib.nullcontext():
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
                "esize": self.esize, "lock": self.lock}

    def __setstate__(self, state):
        self.__init__(state["path"], state["shape"], state["dtype"], state["esize"],
                      lock=state.get("lock"))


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


_INTEGER = re.compile(r"[+-]?[0-9]+\Z")
_REAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_INT32 = 1 << 31
_EXACT = 1 << 53


def attribute_value(text):
    """A history entry's value as a netCDF attribute: a number where the
    text is one, else the text.  An integer netCDF-3 cannot hold (outside
    int32) becomes a float where that is exact, else stays text."""
    text = str(text)
    word = text.strip()
    if _INTEGER.match(word):
        value = int(word)
        if -_INT32 <= value < _INT32:
            return value
        return float(value) if abs(value) <= _EXACT else text
    if _REAL.match(word):
        return float(word)
    return text


def dataset_attributes(ds):
    """The history's entries once (the last definition winning), then the
    data's format and files (one text, names apart by ";" as in `in=`)."""
    attrs = {str(k): attribute_value(v) for k, v in dict(ds.history).items()}
    attrs["format"] = ds.format
    attrs["data_files"] = ";".join(ds.data_files)
    return attrs


def axes(ds):
    """(dimension name, n, o, d, coordinate attributes) of each axis, axis 1
    first: the axis's label and unit stay on its coordinate."""
    fields = [_axis_fields(a) for a in list(ds.axes)[:len(ds.shape)]]
    names = dimension_names([f[3] for f in fields])
    result = []
    for name, (n, o, d, label, unit) in zip(names, fields):
        attrs = {}
        if label:
            attrs["label"] = label
        if unit:
            attrs["unit"] = attrs["units"] = unit
        result.append((name, n, o, d, attrs))
    return result


def to_xarray(ds, path=None, drop_variables=(), lock=None):
    """An `xarray.Dataset` over the open rux dataset `ds`; `path` (absolute)
    lets the array be sent to other processes."""
    grid = axes(ds)
    dims = tuple(reversed([a[0] for a in grid]))
    array = RuxBackendArray(path, ds.shape, ds.dtype, ds.esize, dataset=ds, lock=lock)
    variables = {}
    if VARIABLE not in drop_variables:
        data = coordinates.Lazy(array)
        variables[VARIABLE] = xarray.Variable(dims, data)
    result = coordinates.dataset(variables, grid, dataset_attributes(ds), drop_variables)
    result = header_keys.with_keys(result, ds, path, dims[:-1], drop_variables)
    result.set_close(array.close)
    return result


# A title line: "<program>:   <user>@<host>   <ctime>".
_TITLE = re.compile(rb"[^\n]*:   [^\n]*@[^\n]*   [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                    rb"[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\Z")
_ENTRY = re.compile(rb"[A-Za-z_][^\s=]*=")
# Longest history looked at when guessing; a longer one opens by engine="rux".
_GUESS_MAX = 4 << 20


def _head(source):
    """The first _GUESS_MAX + 1 bytes of a file, by its path or from a
    seekable binary file object (put back where it stood); None else."""
    try:
        path = os.fsdecode(os.fspath(source))
    except TypeError:
        path = None
    try:
        if path is not None:
            if os.path.isdir(path):
                return None
            with open(path, "rb") as f:
                return f.read(_GUESS_MAX + 1)
        if not (hasattr(source, "read") and hasattr(source, "seek")) or not source.seekable():
            return None
        at = source.tell()
        try:
            head = source.read(_GUESS_MAX + 1)
        finally:
            source.seek(at)
        return head if isinstance(head, bytes) else None
    except (OSError, ValueError):
        return None


def looks_like_history(source):
    """Text up to the end of the history (byte 4 or the end of the file)
    whose lines are, after a first title line, title lines, blank lines,
    indented entry or free lines or lines with entries, with at least one
    entry: what the library reads as a history and notes do not look
    like."""
    head = _head(source)
    if head is None:
        return False
    head = head.split(b"\x04", 1)[0]
    if len(head) > _GUESS_MAX or b"\0" in head:
        return False
    lines = head.split(b"\n")
    titled = entries = False
    for line in lines:
        line = line.rstrip(b"\r")
        if _TITLE.match(line):
            titled = True
        elif not titled or not line.strip():
            continue
        elif _ENTRY.search(line):
            entries = True
        elif not line[:1].isspace():
            return False
    return titled and entries


_STDIN_CHUNKS = ("xarray takes \"-\" for a file name once chunks= is given: open "
                 "sys.stdin.buffer for standard input in dask chunks (read in this process "
                 "only: a dataset read from a stream cannot be sent to another process; "
                 "open it from its history file for that)")


def _chunks_asked():
    """The chunks= of the xarray.open_dataset call that runs the engine, or
    None.  xarray keeps it from engines, and with it looks the name "-" up
    as a file ("FileNotFoundError: '-'") once the engine is done: the
    engine must refuse first."""
    frame = sys._getframe(1)
    while frame is not None:
        if (frame.f_code.co_name == "open_dataset" and
                frame.f_globals.get("__name__") == "xarray.backends.api"):
            return frame.f_locals.get("chunks")
        frame = frame.f_back
    return None


class RuxBackendEntrypoint(BackendEntrypoint):
    """The rux engine of xarray: ``xarray.open_dataset(history, engine="rux")``.

    Registered through the ``xarray.backends`` entry point of the package's
    metadata.  The dataset's samples become one lazy variable over
    dimensions named from the axes' labels, its axes coordinates computed
    when read, its history entries attributes.

    Examples
    --------
    >>> xds = xarray.open_dataset("vel.H", engine="rux", chunks={})
    """

    description = "Open a rux dataset (a history and its data files) lazily"
    open_dataset_parameters = (
        "filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
        "concat_characters", "decode_coords", "use_cftime", "decode_timedelta", "lock")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=None,
                     decode_times=None, concat_characters=None, decode_coords=None,
                     use_cftime=None, decode_timedelta=None, lock=None):
        """Opens a dataset lazily as an xarray.Dataset.

        Parameters
        ----------
        filename_or_obj : str, os.PathLike or binary file object
            A history path (``"-"`` for standard input) or a stream.
        drop_variables : str or sequence of str, optional
            Variables (the samples, coordinates) to leave out.
        mask_and_scale, decode_times, concat_characters, decode_coords, \
use_cftime, decode_timedelta : optional
            xarray's CF decoders; a history holds nothing they decode.
        lock : lock, optional
            Taken around every read of the samples.

        Returns
        -------
        xarray.Dataset
            The samples lazily, the axes as coordinates, the history's
            entries as attributes.
        """
        # The CF decoders find nothing to decode: a history holds no
        # _FillValue, scale_factor, time units, character arrays or
        # "coordinates" attribute.  They are taken, as every backend takes
        # them, and change nothing.
        if isinstance(drop_variables, str):
            drop_variables = [drop_variables]
        drop = set(drop_variables or ())
        # A path, which other processes can open again; else a stream.
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
        except TypeError:
            path = None
        if path == "-":
            if _chunks_asked() is not None:
                raise TypeError(_STDIN_CHUNKS)
            path = None
        if path is not None:
            path = os.path.abspath(path)
        ds = rux.open(path if path is not None else filename_or_obj)
        try:
            return to_xarray(ds, path, drop, lock)
        except BaseException:
            ds.close()
            raise

    def guess_can_open(self, filename_or_obj):
        """bool: whether `filename_or_obj` is a history (a ``.H`` file, or
        text that reads as one)."""
        try:
            path = os.fsdecode(os.fspath(filename_or_obj))
        except TypeError:
            path = None
        if path is not None and path.endswith(".H") and not os.path.isdir(path):
            return True
        return looks_like_history(filename_or_obj)
