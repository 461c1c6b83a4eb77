"""Datasets of the rux library as numpy arrays.

A dataset is a history (``name=value`` entries) and its samples; the
library reads and writes both, and this package hands the samples over as
numpy arrays, slowest axis first::

    import rux
    with rux.open("vel.H") as ds:        # a history path, "-" or a binary file object
        print(ds.shape, ds.axes[0].d)    # (n2, n1): traces x samples
        traces = ds.read()               # native-endian array of ds.shape
    rux.write("out.H", traces * 2, o=[0, 0], d=[0.004, 1], label=["time", "trace"])

The API (kept stable):

``rux.open(source)`` -> :class:`Dataset`.  A source (or a write's target)
is a ``str`` or ``os.PathLike``, always a file name as it stands (no pipe
command, socket address or other rule applies), relative to the current
directory; ``"-"`` (standard input or output); a binary file object, its
descriptor at its current position (nothing it has buffered is seen); or
:class:`Socket`, the only way to a socket.  Data that come through a pipe
(``prog | python ...``, with either end mark) can be read forward only.

:class:`Dataset` attributes: ``axes`` (list of :class:`Axis` with ``n``,
``o``, ``d``, ``label``, ``unit``; axis 1 first), ``shape`` (slowest axis
first: ``(n_ndim, ..., n2, n1)``), ``ndim`` (axes counted as the dimension
queries do: up to the last one longer than 1), ``format`` (the
``data_format`` name), ``dtype`` (as stored, e.g. ``>f4``), ``esize``,
``size`` (samples), ``history`` (read-only mapping, the last definition
winning), ``data_files`` (the data's file names as the library has them;
empty when the data follow the history in its own stream), ``source``.

Methods: ``read()`` (all samples, native byte order, ``shape``),
``ds[key]`` (numpy's basic indexing and an integer list on one axis,
reading only the samples selected; IndexError for other keys), ``memmap()`` (read-only, zero-copy, stored byte order; only for
data that are one ordinary file), ``read_samples(start, count)`` (a
native 1-D array of count samples from sample index start, through the
library's positioning and back ends, so any file layout and boundary
works), ``close()``; a Dataset is a context manager.

``rux.write(target, array, o=, d=, label=, unit=, format="xdr_float",
entries=None, history=None, **keywords)``: a pipe or socket gets the data
behind the history, with the handshake unless ``isoutstream=1``.  ``o``,
``d``, ``label``, ``unit`` are one value for every axis or a sequence, axis
1 first.  The keywords ``datapath``, ``nfiles``, ``dirsize``, ``filesize``,
``isoutstream``, ``timeout``, ``connect_timeout``, ``peer_timeout`` and
``out`` (the data file's name) are the library's data path, pipe and socket
settings for this write; every other keyword, and every item of
the mapping ``entries``, becomes a history entry.  Entries the array and
the library decide (``n1``, ``o1``, ``d1``, ``label1``, ``unit1``... of
any axis, ``esize``, ``data_format``, ``in``, ``hff``, ``gff`` and the
like) raise ValueError as keywords and are dropped from ``entries`` (so
``entries=ds.history`` passes a dataset's own along).  ``history=ds``
continues the history of a Dataset; a write to ``"-"`` continues that of
the dataset last opened from ``"-"`` (``history=False``: a new one).
Formats: ``xdr_float`` (float32, complex64 with esize 8), ``xdr_int``
(int32), ``native_float``/``tmc_float`` (float32, complex64),
``native_byte``/``tmc_byte`` (uint8).

``rux.Error``: every error, with a message naming the user's file; the
interpreter goes on and the next ``rux.open`` works.  Errors the system
gave a reason for are also the matching OSError (FileNotFoundError,
PermissionError, IsADirectoryError, BrokenPipeError, ENOSPC).  Library
calls run without the GIL, one at a time; Ctrl-C ends one that waits.
"""

import errno as _errno
import heapq as _heapq
import re as _re
import mmap as _mmap
import os as _os
import sys as _sys
import threading as _threading
import typing as _typing
import types as _types

import numpy as _np

from . import _rux

Error = _rux.Error
Error.__doc__ = """An error the rux library reported; ``str(e)`` is its message.

Raised by every function of the package for what the library refuses or
fails at; the interpreter goes on, and the next :func:`open` or
:func:`write` starts afresh.  A failure with an errno is also the matching
:class:`OSError` subclass (:class:`FileNotFoundError`, ...), as every
xarray backend raises.
"""

# Reads of more bytes than this look at their last sample before the memory
# for all of them is taken.
_PROBE_ABOVE = 1 << 26
# The largest byte offset of a file (off_t).
_LAST_OFFSET = (1 << 63) - 1

# The library's version, which is the package's.
__version__ = _rux.version()

__all__ = ["Axis", "Dataset", "Error", "Socket", "open", "write"]

_rux.start(_os.path.basename(_sys.argv[0]) if _sys.argv and _sys.argv[0] else "python3")

# Stored numpy types of the formats numpy can hold, by element size.
_STORED = {
    "xdr_float": {4: ">f4", 8: ">c8"},
    "xdr_int": {4: ">i4"},
    "native_float": {4: "=f4", 8: "=c8"},
    "tmc_float": {4: "=f4", 8: "=c8"},
    "native_byte": {1: "u1"},
    "tmc_byte": {1: "u1"},
}

# Command-line parameters of the library a write may set.
_SETTINGS = ("datapath", "nfiles", "dirsize", "filesize", "isoutstream", "timeout",
             "connect_timeout", "peer_timeout")

_counter = 0

# The last dataset opened from standard input: what a write to standard
# output carries forward, as the library's programs do.
_standard_input = None


# Tags of closed datasets are used again: the library keeps a little for
# every tag it has seen (a parameter entry, say), so new names for ever
# would grow the process.
_free_tags = []
_tag_lock = _threading.Lock()


def _new_tag(kind):
    global _counter
    with _tag_lock:
        if _free_tags:
            return "pyrux_%s%d" % (kind, _heapq.heappop(_free_tags))
        _counter += 1
        return "pyrux_%s%d" % (kind, _counter)


def _free_tag(tag):
    with _tag_lock:
        _heapq.heappush(_free_tags, int(_re.search(r"[0-9]+$", tag).group()))


def _stored_dtype(fmt, esize):
    by_size = _STORED.get(fmt)
    if by_size is None:
        raise Error("data format \"%s\" cannot be held in a numpy array" % fmt)
    if esize not in by_size:
        raise Error("data format \"%s\" with esize=%d cannot be held in a numpy array"
                    % (fmt, esize))
    return _np.dtype(by_size[esize])


# What open() reads and write() writes: a path, a binary file object or a
# Socket ("-" is standard input or output).
_Source = _typing.Union[str, "_os.PathLike[str]", _typing.BinaryIO, "Socket"]


def _descriptor_name(fd):
    return "/dev/fd/%d" % fd


class Socket:
    """A socket address for :func:`open` and :func:`write`, in the library's
    forms: ``":PORT:TOKEN"`` listens on a TCP port of this machine,
    ``"HOST:PORT:TOKEN"`` connects, ``"::PATH:TOKEN"`` listens on a
    Unix-domain path (``"unix:PATH:TOKEN"`` connects to one).  Only this
    class reaches a socket: every string is a file name.

    A listening form listens on loopback alone unless ``listen_address``
    names an address of this machine (an IPv4 address or host name), or
    ``"any"`` for every interface, as a peer on another host needs.  It
    waits 30 s for its peer, a connecting form makes 30 tries a second
    apart; the token keeps every other peer out.

    Parameters
    ----------
    address : str
        One of the forms above.
    listen_address : str, optional
        For a listening form: the address to listen on (default loopback),
        or ``"any"``.

    Raises
    ------
    ValueError
        `address` or `listen_address` is not of these forms.

    Examples
    --------
    >>> rux.write(rux.Socket(":5000:secret"), traces)    # a peer connects
    """

    __slots__ = ("address", "listen_address")

    def __init__(self, address: str, listen_address: "_typing.Optional[str]" = None) -> None:
        if not isinstance(address, str) or ":" not in address or "|" in address:
            raise ValueError("rux.Socket takes an address such as \":5000:TOKEN\" or "
                             "\"host:5000:TOKEN\", not %r" % (address,))
        if listen_address is not None and (not isinstance(listen_address, str) or
                                           not listen_address):
            raise ValueError("listen_address is an IPv4 address, a host name or \"any\", "
                             "not %r" % (listen_address,))
        self.address = address
        self.listen_address = listen_address

    def __repr__(self):
        if self.listen_address is None:
            return "rux.Socket(%r)" % self.address
        return "rux.Socket(%r, listen_address=%r)" % (self.address, self.listen_address)

    def __eq__(self, other):
        return (isinstance(other, Socket) and other.address == self.address and
                other.listen_address == self.listen_address)

    def __hash__(self):
        return hash((self.address, self.listen_address))


_WHAT = "a path, \"-\", a binary file object or rux.Socket"


def _source(source, output):
    """(what the compiled layer opens, the name messages show) for a
    source or target: a str or os.PathLike names a file as it stands
    (relative to the current directory now), "-" is standard input or
    output, a file object is its descriptor, a Socket its address."""
    if isinstance(source, Socket):
        return _rux.Source(source.address, -1, True, source.listen_address or ""), source.address
    if isinstance(source, _os.PathLike):
        source = _os.fspath(source)
    if isinstance(source, bytes):
        source = _os.fsdecode(source)
    if isinstance(source, str):
        if source == "-":
            fd = 1 if output else 0
            if output:
                _sys.stdout.flush()
            shown = "standard output" if output else "standard input"
            return _rux.Source(_descriptor_name(fd) if not output else _file_of(fd), fd), shown
        if not source:
            raise _rux.FileNotFoundError(_errno.ENOENT, _os.strerror(_errno.ENOENT), source)
        if "\0" in source:
            raise ValueError("a file name cannot hold a NUL character")
        return _rux.Source(source), source
    if hasattr(source, "fileno"):
        if output and hasattr(source, "flush"):
            source.flush()
        fd = source.fileno()
        name = getattr(source, "name", None)
        shown = name if isinstance(name, str) else _descriptor_name(fd)
        return _rux.Source(_file_of(fd) if output else shown, fd), shown
    raise TypeError("rux.%s takes %s, not %s" % ("write" if output else "open", _WHAT,
                                                 type(source).__name__))


def _file_of(fd):
    """The name data written beside the history on descriptor fd are named
    after: its file's, when it is one."""
    try:
        name = _os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        return _descriptor_name(fd)
    return name if name.startswith("/") else _descriptor_name(fd)


class Axis:
    """One axis of a dataset: `n` samples from `o`, `d` apart.

    Parameters
    ----------
    n : int
        Number of samples along the axis (the history's ``n1``, ``n2``, ...).
    o : float
        Origin: the coordinate of the first sample (``o1``, ...).
    d : float
        Sampling interval (``d1``, ...).
    label : str, optional
        What the axis measures (``label1``, ...), e.g. ``"time"``.
    unit : str, optional
        Its unit (``unit1``, ...), e.g. ``"s"``.

    Attributes
    ----------
    n, o, d, label, unit
        As given.

    Examples
    --------
    >>> rux.Axis(1000, 0.0, 0.004, "time", "s").n
    1000
    """

    __slots__ = ("n", "o", "d", "label", "unit")

    def __init__(self, n: int, o: float, d: float, label: str = "", unit: str = "") -> None:
        self.n, self.o, self.d, self.label, self.unit = n, o, d, label, unit

    def __repr__(self):
        return "Axis(n=%d, o=%r, d=%r, label=%r, unit=%r)" % (
            self.n, self.o, self.d, self.label, self.unit)

    def __eq__(self, other):
        return isinstance(other, Axis) and all(
            getattr(self, k) == getattr(other, k) for k in self.__slots__)


class Dataset:
    """An open dataset: its history read, its samples read on demand.

    Made by :func:`open`; a context manager (``with rux.open(...) as ds``)
    that closes the dataset on leaving.

    Parameters
    ----------
    source : str, os.PathLike, binary file object or Socket
        A history path, ``"-"`` for standard input, a binary file object
        (its descriptor is read; nothing it has buffered is seen), or a
        :class:`Socket`.

    Attributes
    ----------
    axes : list of Axis
        The axes, axis 1 (the fastest) first.
    shape : tuple of int
        Slowest axis first: ``(n_ndim, ..., n2, n1)``, so a 2-D dataset is
        traces x samples.
    ndim : int
        Number of axes, counted up to the last one longer than 1.
    size : int
        Number of samples.
    esize : int
        Bytes per sample as stored.
    format : str
        The ``data_format`` name, e.g. ``"xdr_float"``.
    history : mapping of str to str
        The history's entries, read-only; the last definition of a name wins.
    data_files : list of str
        The data's file names; empty when the data follow the history in its
        own stream (a pipe).
    source : str
        The name messages show for the dataset.

    Raises
    ------
    rux.Error
        The history cannot be read or names no usable data (also an
        :class:`OSError` subclass such as :class:`FileNotFoundError` when
        the failure has an errno).

    See Also
    --------
    open, write

    Examples
    --------
    >>> with rux.open("vel.H") as ds:
    ...     traces = ds.read()         # shape ds.shape, native byte order
    ...     first = ds[0]              # one trace, reading only its bytes
    """

    def __init__(self, source: "_Source") -> None:
        opened, shown = _source(source, False)
        self.source = shown
        self._text = None
        self._tag = None
        tag = _new_tag("in")
        try:
            _rux.open_input(tag, opened)
        except BaseException:
            _free_tag(tag)
            raise
        self._tag = tag
        try:
            info = _rux.describe(self._tag)
            self.axes = [Axis(*a) for a in info["axes"]]
            self.ndim = len(self.axes)
            self.shape = tuple(a.n for a in reversed(self.axes))
            self.esize = info["esize"]
            self.format = info["format"]
            self.history = _types.MappingProxyType(dict(info["history"]))
            self._text = info["text"]
            dataname = info["dataname"]
            self.data_files = [f for f in dataname.split(";")
                               if f and f not in ("stdin", "follow_hdr", "stdout")]
            self.size = 1
            for n in self.shape:
                self.size *= n
            self._dtype = None
            if self.format in _STORED and self.esize in _STORED[self.format]:
                self._dtype = _stored_dtype(self.format, self.esize)
        except BaseException:
            self.close()
            raise
        if source == "-":
            global _standard_input
            _standard_input = (self._text, self.history)

    # ---- what the data are

    @property
    def dtype(self):
        """numpy.dtype: the stored type, byte order included (e.g. ``>f4``)."""
        return _stored_dtype(self.format, self.esize) if self._dtype is None else self._dtype

    @property
    def nbytes(self):
        """int: bytes the samples take as stored (``size * esize``)."""
        return self.size * self.esize

    def _native(self):
        return self.dtype.newbyteorder("=")

    def __len__(self):
        return self.shape[0]

    def __repr__(self):
        return "<rux.Dataset %s shape=%s format=%s>" % (self.source, self.shape, self.format)

    # ---- reading

    def _check_open(self):
        if self._tag is None:
            raise Error("dataset %s is closed" % self.source)

    def _read_into(self, start, out):
        """Fills out (native, contiguous) with samples from sample start."""
        self._check_open()
        want = out.nbytes
        if want == 0:
            return out
        raw = out.reshape(-1).view(_np.uint8)
        offset = start * self.esize
        got = _rux.read_bytes(self._tag, offset, raw)
        if got != want:
            raise Error("the data of %s end after %d of %d bytes wanted from byte %d"
                        % (self.source, got, want, offset))
        return out

    def read_samples(self, start: int, count: int) -> "_np.ndarray":
        """Reads `count` samples from sample index `start`.

        Parameters
        ----------
        start : int
            Index of the first sample, counted over the whole dataset with
            axis 1 fastest.
        count : int
            Number of samples.

        Returns
        -------
        numpy.ndarray
            A 1-D array of `count` samples in native byte order.

        Raises
        ------
        IndexError
            The range reaches past the dataset.
        rux.Error
            The data end early or cannot be read.
        """
        start, count = int(start), int(count)
        if start < 0 or count < 0 or start + count > self.size:
            raise IndexError("samples %d to %d of %d" % (start, start + count, self.size))
        return self._read_range(start, count)

    def _swapped(self):
        """Whether the stored words are the other way round from memory's."""
        return self.dtype.byteorder == (">" if _sys.byteorder == "little" else "<")

    def _read_range(self, start, count):
        # Data in files are read at explicit offsets, without the library's
        # lock or the GIL: threads read side by side, and a forked child
        # and its parent share no position.  Streams go through the library.
        self._check_open()
        if (start + count) * self.esize > _LAST_OFFSET:
            # A history may promise any axes; no file holds bytes this far.
            raise Error("the data of %s would reach past byte %d, the last a file can have"
                        % (self.source, _LAST_OFFSET))
        if count * self.esize > _PROBE_ABOVE:
            # The last sample first: data that end before it (a history may
            # promise anything) are refused before memory for all is taken.
            last = _np.empty(1, self._native())
            got = _rux.read_at(self._tag, start + count - 1, self.esize, self._swapped(),
                               last.view(_np.uint8))
            if got is None:
                # Not in files: the first sample comes before the memory.
                first = self._read_into(start, _np.empty(1, self._native()))
                out = _np.empty(count, self._native())
                out[0] = first[0]
                self._read_into(start + 1, out[1:])
                return out
            if got != last.nbytes:
                raise Error("the data of %s end before the %d bytes wanted from byte %d"
                            % (self.source, count * self.esize, start * self.esize))
        out = _np.empty(count, self._native())
        if not count:
            return out
        raw = out.reshape(-1).view(_np.uint8)
        got = _rux.read_at(self._tag, start, self.esize, self._swapped(), raw)
        if got is None:
            return self._read_into(start, out)
        if got != out.nbytes:
            raise Error("the data of %s end after %d of %d bytes wanted from byte %d"
                        % (self.source, got, out.nbytes, start * self.esize))
        return out

    def read(self) -> "_np.ndarray":
        """Reads every sample.

        Returns
        -------
        numpy.ndarray
            An array of :attr:`shape` in native byte order.

        Raises
        ------
        rux.Error
            The data end early or cannot be read; data that follow the
            history in a pipe can be read once, forward only.
        """
        return self._read_range(0, self.size).reshape(self.shape)

    def _outer_key(self, key):
        """key as one index per axis (integers, slices, at most one integer
        list), numpy's basic indexing; IndexError for anything else."""
        if not isinstance(key, tuple):
            key = (key,)
        if sum(k is Ellipsis for k in key) > 1:
            raise IndexError("an index can only have a single ellipsis ('...')")
        if Ellipsis in [k for k in key if k is Ellipsis]:
            at = next(i for i, k in enumerate(key) if k is Ellipsis)
            fill = len(self.shape) - (len(key) - 1)
            key = key[:at] + (slice(None),) * max(fill, 0) + key[at + 1:]
        if len(key) > len(self.shape):
            raise IndexError("too many indices: %d for a dataset of %d axes"
                             % (len(key), len(self.shape)))
        key = key + (slice(None),) * (len(self.shape) - len(key))
        lists = 0
        out = []
        for k, n in zip(key, self.shape):
            if isinstance(k, slice):
                out.append(k)
            elif isinstance(k, (int, _np.integer)) and not isinstance(k, (bool, _np.bool_)):
                if not -n <= int(k) < n:
                    raise IndexError("index %d is out of bounds for an axis of %d" % (k, n))
                out.append(int(k))
            else:
                a = _np.asarray(k) if isinstance(k, (list, tuple, _np.ndarray)) else None
                if a is None or a.ndim != 1 or (a.size and a.dtype.kind not in "iu"):
                    raise IndexError(
                        "a rux.Dataset takes integers, slices, '...' and one list of "
                        "integers; %r is none of them (read() gives a numpy array for "
                        "the rest)" % (k,))
                lists += 1
                out.append(a.astype(_np.int64))
        if lists > 1:
            raise IndexError("a rux.Dataset takes an integer list on one axis only; "
                             "%d axes have one" % lists)
        return tuple(out)

    def __getitem__(self, key):
        """Reads the samples a numpy index selects, and only those.

        Parameters
        ----------
        key : int, slice, Ellipsis, tuple or list of int
            numpy's basic indexing over :attr:`shape`, and an integer list
            on one axis.

        Returns
        -------
        numpy.ndarray
            The selection, native byte order.

        Raises
        ------
        IndexError
            Any other kind of key, or an index out of range.
        """
        from . import byte_ranges

        key = self._outer_key(key)
        p = byte_ranges.plan(key, self.shape, self.esize)
        out = _np.asarray(byte_ranges.read(p, self._read_range, self._native()))
        # numpy: integers and a list apart from each other put the list's axis first.
        advanced = [i for i, k in enumerate(key) if not isinstance(k, slice)]
        lists = [i for i, k in enumerate(key) if isinstance(k, _np.ndarray)]
        if lists and advanced[-1] - advanced[0] + 1 != len(advanced):
            kept = sum(isinstance(k, slice) for k in key[:lists[0]])
            out = _np.moveaxis(out, kept, 0)
        return out[()] if out.ndim == 0 else out     # one sample: a numpy scalar

    def memmap(self) -> "_np.memmap":
        """Maps the stored samples without copying them.

        Returns
        -------
        numpy.memmap
            A read-only array of :attr:`shape` in the stored byte order
            (:attr:`dtype`).

        Raises
        ------
        rux.Error
            The data are not one ordinary file (several files, a pipe).
        """
        self._check_open()
        dtype = self.dtype
        if self.nbytes == 0:  # no data, and maybe no data file either
            return _np.empty(self.shape, dtype)
        located = _rux.data_file(self._tag)
        if located is None:
            raise Error("the data of %s are not one ordinary file (a pipe, several files or "
                        "none); use read()" % self.source)
        fd, offset, length = located
        if length < self.nbytes:
            raise Error("the data of %s end after %d of %d bytes wanted from byte 0"
                        % (self.source, length, self.nbytes))
        aligned = offset - offset % _mmap.ALLOCATIONGRANULARITY
        mapped = _mmap.mmap(fd, offset - aligned + self.nbytes, offset=aligned,
                            access=_mmap.ACCESS_READ)
        return _np.frombuffer(mapped, dtype, self.size, offset - aligned).reshape(self.shape)

    # ---- life

    def close(self) -> None:
        """Closes the dataset; later reads raise :class:`rux.Error`.  Closing
        twice is harmless."""
        if self._tag is not None:
            tag, self._tag = self._tag, None
            try:
                _rux.close(tag)
            finally:
                _free_tag(tag)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def open(source: "_Source") -> "Dataset":  # noqa: A001 - the package's own open
    """Opens a dataset for reading.

    Parameters
    ----------
    source : str, os.PathLike, binary file object or Socket
        A history path; ``"-"`` for standard input; a binary file object,
        such as ``sys.stdin.buffer`` in a pipeline (its descriptor is read;
        nothing it has buffered is seen); or a :class:`Socket`.  Any other
        string is a file name.

    Returns
    -------
    Dataset
        The open dataset, its history read; samples are read on demand.

    Raises
    ------
    rux.Error
        The library's message when the history cannot be read; also the
        matching :class:`OSError` subclass (:class:`FileNotFoundError`, ...)
        when the failure has an errno.
    TypeError
        `source` is none of the above.

    See Also
    --------
    write, Dataset

    Examples
    --------
    >>> with rux.open("vel.H") as ds:
    ...     print(ds.shape, ds.axes[0].d)
    (250, 1000) 0.004
    """
    return Dataset(source)


def _per_axis(value, count, name):
    if value is None:
        return [None] * count
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        return [value] * count
    value = list(value)
    if len(value) != count:
        raise ValueError("%s= gives %d values for %d axes" % (name, len(value), count))
    return value


# Entries that the array, its axes or the library decide.
_DECIDED = _re.compile(r"(n|o|d|label|unit)[0-9]+\Z")
_DECIDED_NAMES = frozenset((
    "esize", "data_format", "in", "hff", "gff", "hff_in", "gff_in", "stdin", "stdout", "head",
    "noheader", "par", "trust_history"))
# A name as the history scanner reads one.
_NAME = _re.compile(r"[A-Za-z][A-Za-z0-9_-]*\Z")


def _decided(name):
    return name in _DECIDED_NAMES or _DECIDED.match(name) is not None


def _entry_value(name, value):
    if isinstance(value, _np.generic):
        value = value.item()  # np.True_ as True, np.int64 as int
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        if not -2 ** 63 <= value < 2 ** 63:
            raise ValueError("history entry %s=%d does not fit a 64-bit integer" % (name, value))
        return value
    if isinstance(value, float):
        return value
    text = str(value)
    if "\n" in text:
        raise ValueError("history entry %s: a value cannot hold a line end" % name)
    if '"' in text:
        text = '"' + text.replace('"', '""') + '"'
    return text


def _history_entries(keywords, entries):
    """(name, value) of the history entries: keywords that name an entry
    the write decides are refused, entries= that do are dropped."""
    refused = sorted(name for name in keywords if _decided(name))
    if refused:
        raise ValueError("rux.write decides %s from the array and its axes (o=, d=, label=, "
                         "unit=, format=); pass a mapping as entries= to have such entries "
                         "dropped" % ", ".join(refused))
    # A dataset's attributes (the engine's) also say how it is stored.
    given = {name: value for name, value in dict(entries or {}).items()
             if name not in _SETTINGS and name not in ("out", "format", "data_files")}
    given.update(keywords)
    bad = sorted(repr(name) for name in given if not isinstance(name, str) or not _NAME.match(name))
    if bad:
        raise ValueError("not names of history entries (a letter, then letters, digits, _ "
                         "or -): %s" % ", ".join(bad))
    return [(name, _entry_value(name, value)) for name, value in given.items()
            if not _decided(name)]


def _setting_value(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (list, tuple)):
        return ",".join(str(v) for v in value)
    return str(value)


def _memory_type(fmt, array):
    if fmt not in _STORED:
        raise Error("data format \"%s\" cannot be written from a numpy array" % fmt)
    stored = _STORED[fmt]
    if 8 in stored and _np.iscomplexobj(array):
        return _np.dtype(stored[8]).newbyteorder("=")
    size = min(stored)
    return _np.dtype(stored[size]).newbyteorder("=")


def _history(shape, dtype, o, d, label, unit, keywords, entries=None):
    """(tag, settings, history values) of a write of an array of shape and
    memory dtype; the tag is the caller's to free (_free_tag)."""
    count = len(shape)
    axes = list(reversed(shape))
    values = [("n%d" % (i + 1), n) for i, n in enumerate(axes)]
    for key, given, default in (("o", o, 0.0), ("d", d, 1.0), ("label", label, None),
                                ("unit", unit, None)):
        for i, v in enumerate(_per_axis(given, count, key)):
            if v is None:
                v = default
            if v is not None:
                values.append(("%s%d" % (key, i + 1),
                               float(v) if key in "od" else _entry_value(key, v)))
    values.append(("esize", dtype.itemsize))
    settings = []
    named = {}
    for name, value in keywords.items():
        if name in _SETTINGS:
            settings.append((name, _setting_value(value)))
        elif name == "out":
            settings.append((".out", str(value)))
        else:
            named[name] = value
    values += _history_entries(named, entries)
    tag = _new_tag("out")
    settings = [(tag + name if name == ".out" else name, value) for name, value in settings]
    return tag, settings, values


def write(target: "_Source", array: "_typing.Any",
          o: "_typing.Union[float, _typing.Sequence[float], None]" = None,
          d: "_typing.Union[float, _typing.Sequence[float], None]" = None,
          label: "_typing.Union[str, _typing.Sequence[str], None]" = None,
          unit: "_typing.Union[str, _typing.Sequence[str], None]" = None,
          format: str = "xdr_float",  # noqa: A002
          entries: "_typing.Optional[_typing.Mapping[str, _typing.Any]]" = None,
          history: "_typing.Union[Dataset, bool, None]" = None,
          **keywords: "_typing.Any") -> None:
    """Writes an array as a dataset: its history and its samples.

    Parameters
    ----------
    target : str, os.PathLike, binary file object or Socket
        A history path; ``"-"`` for standard output; a binary file object
        (``sys.stdout.buffer`` in a pipeline: the data follow the history,
        with the handshake unless ``isoutstream=1``); or a :class:`Socket`.
    array : array_like, dask array or xarray.DataArray
        The samples, slowest axis first (traces x samples for 2-D).  A dask
        array is written chunk by chunk in place; a DataArray brings the
        ``o``, ``d``, ``label`` and ``unit`` of its coordinates.
    o, d : float or sequence of float, optional
        Origin and sampling interval: one value for every axis, or one per
        axis, axis 1 first.
    label, unit : str or sequence of str, optional
        What each axis measures and its unit, likewise.
    format : str, optional
        The data format: ``"xdr_float"`` (float32, complex64), ``"xdr_int"``
        (int32), ``"native_float"``/``"tmc_float"`` (float32, complex64),
        ``"native_byte"``/``"tmc_byte"`` (uint8).
    entries : mapping, optional
        History entries to write; those the write decides itself (``n1``,
        ``esize``, ...) are dropped.
    history : Dataset or bool, optional
        The history carried forward: that of a Dataset; by default, for
        standard output, that of the last dataset opened from standard
        input; False for none.
    **keywords
        ``datapath``, ``nfiles``, ``dirsize``, ``filesize``, ``isoutstream``,
        ``timeout``, ``connect_timeout``, ``peer_timeout`` and ``out`` (the
        data file's name) are the library's settings for this write; every
        other keyword becomes a history entry.

    Raises
    ------
    rux.Error
        The library's message when the dataset cannot be written.
    TypeError, ValueError
        An array of a type the format cannot hold, or arguments of the
        wrong kind or length.

    See Also
    --------
    open

    Examples
    --------
    >>> rux.write("out.H", traces * 2, o=[0, 0], d=[0.004, 1],
    ...           label=["time", "trace"], survey="line 7")
    """
    if hasattr(array, "__dask_graph__"):
        from . import parallel_write
        return parallel_write.write(target, array, o, d, label, unit, format, keywords,
                                    entries, history)
    array = _np.asarray(array)
    dtype = _memory_type(format, array)
    data = _np.ascontiguousarray(array.astype(dtype, casting="same_kind", copy=False))
    shape = data.shape if data.ndim else (1,)
    destination, _ = _source(target, True)
    tag, settings, values, inherited = _history_of_write(target, shape, dtype, o, d, label,
                                                         unit, keywords, entries, history)
    try:
        _rux.write(tag, destination, settings, values, format, data.reshape(-1).view(_np.uint8),
                   inherited)
    finally:
        _free_tag(tag)


def _history_of_write(target, shape, dtype, o, d, label, unit, keywords, entries, history):
    """(tag, settings, history values, inherited history text or None) of
    a write; the tag is the caller's to free (_free_tag)."""
    inherited = _inherited(history, target)
    tag, settings, values = _history(shape, dtype, o, d, label, unit, keywords, entries)
    if inherited is None:
        return tag, settings, values, None
    # Axes of the inherited history beyond the array's are made single.
    names = {name for name, _ in values}
    values += [(name, 1) for name in inherited[1]
               if _re.fullmatch(r"n[0-9]+", name) and name not in names]
    return tag, settings, values, inherited[0]


def _inherited(history, target):
    """(text, entries) of the history a write carries forward: that of
    history= (a Dataset), else for standard output that of the last dataset
    opened from standard input; history=False for none."""
    if history is False:
        return None
    if history is None or history is True:
        if isinstance(target, str) and target == "-" or history is True:
            return _standard_input
        return None
    if not isinstance(history, Dataset):
        raise TypeError("history= takes a rux.Dataset, True or False, not %s"
                        % type(history).__name__)
    return history._text, history.history


def _accepting_dataarrays(write):
    import functools

    from . import labelled

    @functools.wraps(write)
    def write_labelled(target, array, *args, **kwargs):
        # An xarray.DataArray brings o, d, label and unit of its axes.
        array = labelled.only_variable(array, Error)
        if labelled.is_dataarray(array):
            array, kwargs = labelled.write_arguments(array, kwargs, Error)
        return write(target, array, *args, **kwargs)
    return write_labelled


write = _accepting_dataarrays(write)
