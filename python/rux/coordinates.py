"""The coordinates of the engine's datasets, all built here.

Each axis is a coordinate o + d·i.  An axis of up to `EAGER_MAX` samples
gets an ordinary pandas index, so it aligns, selects and prints as any
xarray coordinate does; a longer one gets an `AxisIndex`, which holds only
(o, d, n) and computes values when they are read, so opening costs memory
independent of the axes' lengths.  `Lazy` is the lazy indexing that
these coordinates and the engine's data variable share.  Every coordinate
of a dataset the engine opens is built by `dataset` below: coordinates of
other kinds (per-trace header values, say) belong there too.
"""

import numpy as np
import pandas as pd
import xarray
from xarray.core import indexing
from xarray.core.indexes import Index, PandasIndex
from xarray.core.indexing import IndexSelResult

# Longest axis given an ordinary (in-memory) index: 8 MiB of float64.
EAGER_MAX = 1 << 20


class Lazy(indexing.LazilyIndexedArray):
    """xarray's lazy outer indexing, except that an integer or an array
    taken from a slice is computed, not looked up in the slice's positions
    spelled out (8 bytes per sample of the axis: 17 GB for 2^31 - 1)."""

    __slots__ = ()

    def _updated_key(self, new_key):
        new = iter(indexing.expanded_indexer(new_key.tuple, self.ndim))
        full = []
        for size, k in zip(self.array.shape, self.key.tuple):
            if isinstance(k, (int, np.integer)):
                full.append(k)
                continue
            applied = next(new)
            if isinstance(k, slice) and not isinstance(applied, slice):
                positions = range(*k.indices(size))
                if isinstance(applied, (int, np.integer)):
                    full.append(positions[applied])
                    continue
                applied = np.asarray(applied, dtype=np.int64)
                applied = np.where(applied < 0, applied + len(positions), applied)
                full.append(positions.start + positions.step * applied)
                continue
            full.append(indexing._index_indexer_1d(k, applied, size))
        if all(isinstance(k, (int, np.integer, slice)) for k in full):
            return indexing.BasicIndexer(tuple(full))
        return indexing.OuterIndexer(tuple(full))


class AxisValues(indexing.ExplicitlyIndexed):
    """Positions start + step·j of an axis o + d·i, computed on indexing."""

    __slots__ = ("o", "d", "start", "step", "n")

    def __init__(self, o, d, start, step, n):
        self.o, self.d, self.start, self.step, self.n = o, d, start, step, n

    @property
    def shape(self):
        return (self.n,)

    @property
    def dtype(self):
        return np.dtype(np.float64)

    @property
    def ndim(self):
        return 1

    @property
    def size(self):
        return self.n

    def __len__(self):
        return self.n

    def at(self, j):
        """Values at positions j; the rounding is that of arange(n) * d + o."""
        i = self.start + self.step * np.asarray(j, dtype=np.int64)
        return i.astype(np.float64) * self.d + self.o

    def _outer(self, key):
        (k,) = key
        if isinstance(k, slice):
            return self.at(np.arange(*k.indices(self.n)))
        return self.at(np.asarray(k))

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._outer)

    def __array__(self, dtype=None):
        return np.asarray(self.at(np.arange(self.n)), dtype=dtype)

    def __repr__(self):
        return (f"AxisValues(o={self.o!r}, d={self.d!r}, start={self.start}, "
                f"step={self.step}, n={self.n})")


class AxisVariable(xarray.Variable):
    """A lazy axis coordinate, which, as an index's coordinate in memory,
    is never cut into dask chunks: its values are computed, not read."""

    __slots__ = ()

    def chunk(self, *args, **kwargs):
        return self.copy(deep=False)


def _labels(label):
    return np.asarray(getattr(label, "values", label))


class AxisIndex(Index):
    """The index of a long axis: positions from labels by arithmetic."""

    def __init__(self, dim, values, attrs=None):
        self.dim = dim
        self.values = values
        self.attrs = dict(attrs or {})

    # ---- what xarray asks of every index

    def create_variables(self, variables=None):
        attrs = self.attrs
        if variables is not None and self.dim in variables:
            attrs = variables[self.dim].attrs
        data = Lazy(self.values)
        return {self.dim: AxisVariable((self.dim,), data, attrs)}

    def to_pandas_index(self):
        return pd.Index(np.asarray(self.values), name=self.dim)

    def _pandas(self):
        return PandasIndex(self.to_pandas_index(), self.dim)

    def isel(self, indexers):
        k = indexers[self.dim]
        if isinstance(k, xarray.Variable):
            if k.dims != (self.dim,):
                return None
            k = k.data
        if isinstance(k, slice):
            v = self.values
            first, stop, step = k.indices(v.n)
            n = len(range(first, stop, step))
            return AxisIndex(self.dim, AxisValues(v.o, v.d, v.start + v.step * first,
                                                  v.step * step, n), self.attrs)
        k = np.asarray(k)
        if k.ndim == 0:
            return None
        if k.dtype.kind == "b":
            k = np.flatnonzero(k)
        return PandasIndex(pd.Index(self.values.at(k), name=self.dim), self.dim)

    def sel(self, labels, method=None, tolerance=None):
        if method is not None and not isinstance(method, str):
            raise TypeError("``method`` must be a string")
        ((name, label),) = labels.items()
        if isinstance(label, slice):
            if method is not None or tolerance is not None:
                raise NotImplementedError(
                    "cannot use ``method`` argument if any indexers are slice objects")
            return IndexSelResult({self.dim: self._slice(label)})
        wanted = _labels(label)
        if wanted.dtype.kind == "b":
            indexer = wanted
        else:
            indexer = self._positions(wanted.astype(np.float64), method, tolerance)
            if np.any(indexer < 0):
                hint = "" if method else (
                    ". Try setting the `method` keyword argument (example: method='nearest').")
                raise KeyError(f"not all values found in index {name!r}{hint}")
            if indexer.ndim == 0:
                indexer = int(indexer)
        if isinstance(label, xarray.Variable):
            indexer = xarray.Variable(label.dims, indexer)
        elif isinstance(label, xarray.DataArray):
            indexer = xarray.DataArray(indexer, coords=label._coords, dims=label.dims)
        return IndexSelResult({self.dim: indexer})

    def equals(self, other):
        if isinstance(other, AxisIndex):
            a, b = self.values, other.values
            if a.n != b.n:
                return False
            if (a.o, a.d, a.start, a.step) == (b.o, b.d, b.start, b.step) or a.n == 0:
                return True
            return bool(np.array_equal(np.asarray(a), np.asarray(b)))
        if isinstance(other, PandasIndex):
            return self.to_pandas_index().equals(other.index)
        return False

    def join(self, other, how="inner"):
        return self._pandas().join(_as_pandas(other), how)

    def reindex_like(self, other, method=None, tolerance=None):
        return self._pandas().reindex_like(_as_pandas(other), method, tolerance)

    def roll(self, shifts):
        return self._pandas().roll(shifts)

    @classmethod
    def concat(cls, indexes, dim, positions=None):
        return PandasIndex.concat([_as_pandas(i) for i in indexes], dim, positions)

    def rename(self, name_dict, dims_dict):
        dim = dims_dict.get(self.dim, name_dict.get(self.dim, self.dim))
        return self if dim == self.dim else AxisIndex(dim, self.values, self.attrs)

    def _copy(self, deep=True, memo=None):
        return AxisIndex(self.dim, self.values, self.attrs)

    def __repr__(self):
        v = self.values
        return f"AxisIndex({self.dim!r}: {v.n} values from {v.at(0) if v.n else None!r}, " \
               f"{v.d * v.step!r} apart)"

    # ---- labels to positions

    def _position(self, wanted):
        v = self.values
        return ((wanted - v.o) / v.d - v.start) / v.step

    def _positions(self, wanted, method, tolerance):
        """Position of each label, -1 where none fits."""
        n = self.values.n
        if n == 0:
            return np.full(wanted.shape, -1, np.int64)
        guess = np.floor(np.clip(self._position(wanted), -2, n + 1)).astype(np.int64)
        # Rounding may put the label's place one off: look around it.
        near = np.clip(guess[..., None] + np.arange(-1, 3), 0, n - 1)
        values = self.values.at(near)
        target = wanted[..., None]
        if method is None:
            ok = values == target
        elif method == "nearest":
            ok = np.ones(values.shape, bool)
        elif method in ("pad", "ffill", "backfill", "bfill"):
            # The position before (pad) or after the label, in index order.
            before = method in ("pad", "ffill")
            rising = self.values.d * self.values.step > 0
            ok = values <= target if before == rising else values >= target
        else:
            raise ValueError(f"Invalid fill method. Expecting pad (ffill), backfill (bfill) "
                             f"or nearest. Got {method}")
        if tolerance is not None:
            ok &= np.abs(values - target) <= np.asarray(tolerance)[..., None]
        distance = np.where(ok, np.abs(values - target), np.inf)
        best = np.argmin(distance, axis=-1)
        found = np.take_along_axis(near, best[..., None], -1)[..., 0]
        return np.where(np.isfinite(np.min(distance, axis=-1)), found, -1)

    def _slice(self, label):
        """The positions of a label slice, as pandas gives them for a
        monotonic index."""
        v = self.values
        n = v.n
        rising = v.d * v.step > 0

        def inside(j, bound, lower):
            value = v.at(j)
            return (value >= bound if lower else value <= bound) if rising else \
                (value <= bound if lower else value >= bound)

        def first_inside(bound):      # first position on the right side of a start
            if bound is None:
                return 0
            j = int(np.clip(np.ceil(self._position(float(bound))), 0, n))
            while j > 0 and inside(j - 1, bound, True):
                j -= 1
            while j < n and not inside(j, bound, True):
                j += 1
            return j

        def end_inside(bound):        # one past the last position before a stop
            if bound is None:
                return n
            j = int(np.clip(np.floor(self._position(float(bound))) + 1, 0, n))
            while j < n and inside(j, bound, False):
                j += 1
            while j > 0 and not inside(j - 1, bound, False):
                j -= 1
            return j

        step = label.step
        if step is not None and not isinstance(step, (int, np.integer)):
            raise TypeError("a label slice's step is a number of positions (an integer)")
        start, stop = first_inside(label.start), end_inside(label.stop)
        if step is not None and step < 0:
            # pandas: a negative step walks from the start label down.
            start, stop = end_inside(label.start) - 1, first_inside(label.stop) - 1
            return slice(start, stop if stop >= 0 else None, step)
        return slice(start, max(stop, start), step)


def _as_pandas(index):
    return index._pandas() if isinstance(index, AxisIndex) else index


def axis_coordinate(dim, n, o, d, attrs):
    """(variable, index) of the coordinate of one axis named `dim`."""
    values = AxisValues(float(o), float(d), 0, 1, int(n))
    if n <= EAGER_MAX:
        index = PandasIndex(pd.Index(np.asarray(values), name=dim), dim)
    else:
        index = AxisIndex(dim, values, attrs)
    variable = index.create_variables()[dim]
    variable.attrs.update(attrs)
    return variable, index


def dataset(data_variables, axes, attrs, drop=()):
    """An xarray.Dataset of `data_variables` over `axes`, a list of (dim,
    n, o, d, coordinate attributes), each axis a coordinate unless its name
    is in `drop`."""
    variables = dict(data_variables)
    indexes = {}
    for dim, n, o, d, coord_attrs in axes:
        if dim not in drop:
            variables[dim], indexes[dim] = axis_coordinate(dim, n, o, d, coord_attrs)
    return xarray.Dataset._construct_direct(variables, set(indexes), attrs=dict(attrs),
                                            indexes=indexes)
