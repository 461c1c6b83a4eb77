"""Writing an `xarray.DataArray`: the grid comes from its coordinates.

Kept apart from the engine so that `rux.write` need not import xarray: an
array can only be a DataArray when xarray was imported already.
"""

import sys

import numpy as np


def is_dataarray(array):
    xr = sys.modules.get("xarray")
    return xr is not None and isinstance(array, xr.DataArray)


def only_variable(array, error):
    """The one data variable of an xarray.Dataset, else `array`."""
    xr = sys.modules.get("xarray")
    if xr is None or not isinstance(array, xr.Dataset):
        return array
    if len(array.data_vars) != 1:
        raise error(f"a Dataset written as a history holds one data variable, "
                    f"not {len(array.data_vars)}: {', '.join(map(str, array.data_vars))}")
    return next(iter(array.data_vars.values()))


def _regular(name, values):
    """(o, d) of a coordinate o + d·i; raises ValueError when it is not one."""
    values = np.asarray(values)
    if values.dtype.kind not in "iuf":
        raise ValueError(f"coordinate {name!r} holds {values.dtype} values, not numbers")
    v = values.astype(np.float64)
    if v.size == 0:
        return 0.0, 1.0
    if v.size == 1:
        return float(v[0]), 1.0
    o = v[0]
    d = (v[-1] - v[0]) / (v.size - 1)
    if not np.all(np.isfinite(v)) or d == 0:
        raise ValueError(f"coordinate {name!r} is not regular (o + d·i)")
    # Room for the rounding of o + d·i in the coordinate's own precision.
    eps = np.finfo(values.dtype).eps if values.dtype.kind == "f" else 0.0
    tolerance = 1e-6 * abs(d) + 4 * eps * np.max(np.abs(v))
    off = np.flatnonzero(np.abs(v - (o + d * np.arange(v.size))) > tolerance)
    if off.size:
        i = int(off[0])
        raise ValueError(
            f"coordinate {name!r} is not regular: value {i} is {v[i]!r} where o + d·i "
            f"with o={o!r}, d={d!r} gives {o + d * i!r} (an axis holds only o and d)")
    return float(o), float(d)


def write_arguments(array, kwargs, error):
    """(values, keyword arguments) of `rux.write` for a DataArray: o, d,
    label and unit per axis (axis 1 first) from its dimensions and their
    coordinates; those given in `kwargs` win.  Irregular coordinates raise
    `error` naming the coordinate."""
    dims = list(reversed(array.dims))
    o, d, label, unit = [], [], [], []
    for i, dim in enumerate(dims, 1):
        name = str(dim)
        label.append(None if name == f"axis{i}" else name)
        if dim in array.coords:
            coord = array.coords[dim]
            try:
                oi, di = _regular(name, coord.values)
            except ValueError as e:
                raise error(str(e)) from None
            unit.append(coord.attrs.get("unit", coord.attrs.get("units")))
        else:
            oi, di = 0.0, 1.0
            unit.append(None)
        o.append(oi)
        d.append(di)
    derived = {"o": o, "d": d, "label": label, "unit": unit}
    for k, v in derived.items():
        if kwargs.get(k) is None:
            kwargs[k] = v
    # dask data stay lazy: each task then writes its own chunk.
    data = array.data
    return (data if hasattr(data, "__dask_graph__") else np.asarray(array.values)), kwargs
