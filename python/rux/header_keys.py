"""A 3-D dataset's header keys as coordinates of the engine's datasets.

The header-format companion (the history's ``hff=``) holds one record per
trace, each key a 4-byte value; record r belongs to trace r, the traces
counted over the data axes 2, 3, ... (axis 2 fastest).  Each key becomes a
coordinate along the trace axes, ``ds["cdp"]``, ``ds["offset"]``, read
lazily like the samples: indexing reads whole records of the traces asked
for and keeps the key's column, so ``ds.where(ds.offset < 1000)`` reads
the companion once.
"""

import os

import numpy as np
import xarray

import rux
from . import byte_ranges, coordinates

_TYPES = {"scalar_int": np.int32, "scalar_float": np.float32}


def companion_path(ds, path):
    """The header-format companion's history, or None: relative names are
    looked for beside the history first, then in the working directory."""
    name = str(ds.history.get("hff", "-1")).strip().strip('"')
    if not name or name.startswith("-1"):
        return None
    candidates = [name] if os.path.isabs(name) else (
        [os.path.join(os.path.dirname(path), name)] if path else []) + [os.path.abspath(name)]
    return next((c for c in candidates if os.path.isfile(c)), None)


class KeyBackendArray(xarray.backends.BackendArray):
    """One key of every record, shaped as the traces (slowest axis first)."""

    def __init__(self, path, shape, column, keys, dtype):
        self.path, self.shape, self.column, self.keys = path, tuple(shape), column, keys
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        return xarray.core.indexing.explicit_indexing_adapter(
            key, self.shape, xarray.core.indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        # Whole records, so the runs are long; the key's column is kept.
        with rux.open(self.path) as records:
            plan = byte_ranges.plan(tuple(key) + (slice(None),), self.shape + (self.keys,), 4)
            stored = np.dtype(records.dtype).newbyteorder("=")
            values = byte_ranges.read(plan, records.read_samples, stored)
        # Both key types are 4 bytes: the bits are the key's own type.
        return np.ascontiguousarray(values[..., self.column]).view(self.dtype)


def with_keys(result, ds, path, dims, drop=()):
    """`result` with a coordinate for each key of `ds` (opened from `path`)
    along `dims`, the trace dimensions slowest first; unchanged when the
    dataset has no companion or its records do not match its traces."""
    hff = companion_path(ds, path)
    if hff is None or not dims:
        return result
    with rux.open(hff) as records:
        history = dict(records.history)
        count = int(np.prod(records.shape[:-1])) if len(records.shape) > 1 else 1
        keys = records.shape[-1] if records.shape else 0
        if records.esize != 4 or records.format not in ("xdr_int", "xdr_float"):
            return result
    shape = tuple(result.sizes[d] for d in dims)
    if count != int(np.prod(shape)) or keys == 0:
        return result
    coords = {}
    for k in range(keys):
        name = str(history.get("hdrkey%d" % (k + 1), "")).strip('"')
        dtype = _TYPES.get(str(history.get("hdrtype%d" % (k + 1), "")).strip('"'))
        if not name or dtype is None or name in result.variables or name in drop:
            continue
        array = KeyBackendArray(hff, shape, k, keys, dtype)
        coords[name] = xarray.Variable(dims, coordinates.Lazy(array))
    return result.assign_coords(coords)
