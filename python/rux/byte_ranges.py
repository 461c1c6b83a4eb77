"""From an outer index of a dataset to the sample ranges that hold it.

A dataset's samples lie in C order (slowest axis first), so an outer
selection is a set of contiguous runs of samples.  `plan` finds them, joins
runs whose gap is shorter than a page (the kernel reads that page anyway,
and one call is cheaper than two), and `read` fetches the runs through a
`read_samples(start, count)` function and lays the samples out in the shape
numpy indexing would give.
"""

import numpy as np

# Runs closer than this many bytes are read as one and the gap dropped.
GAP_BYTES = 4096


class Plan:
    """The reads one selection needs: `reads` is an (m, 2) array of
    (first sample, count), ascending; `runs` the same for the samples
    actually selected (equal to `reads` when no gap was joined)."""

    def __init__(self, reads, runs, members, box_shape, reorder, dropped):
        self.reads = reads
        self.runs = runs
        self.members = members      # index in `runs` of each read's first run
        self.box_shape = box_shape  # sorted, unique selection, all axes kept
        self.reorder = reorder      # per axis: inverse index, or None
        self.dropped = dropped      # per axis: selected by an integer

    @property
    def samples(self):
        return int(self.runs[:, 1].sum()) if len(self.runs) else 0

    @property
    def shape(self):
        shape = []
        for n, inv, drop in zip(self.box_shape, self.reorder, self.dropped):
            if not drop:
                shape.append(n if inv is None else len(inv))
        return tuple(shape)


def _array(idx):
    """Indices as an array; a slice's stay a range until needed, since an
    axis selected whole (or beside an empty one) needs no index at all, and
    an axis may be longer than memory."""
    if isinstance(idx, range):
        return np.arange(idx.start, idx.stop, idx.step, dtype=np.int64)
    return idx


def _axis_index(k, n):
    """One axis of an outer key as (sorted unique indices, inverse or None,
    dropped)."""
    if isinstance(k, slice):
        idx = range(*k.indices(n))
        if idx.step > 0:
            return idx, None, False
        return idx[::-1], range(len(idx) - 1, -1, -1), False
    if isinstance(k, (int, np.integer)):
        i = int(k)
        if not -n <= i < n:
            raise IndexError(f"index {i} is out of bounds for an axis of size {n}")
        return np.array([i % n], dtype=np.int64), None, True
    idx = np.asarray(k)
    if idx.ndim != 1 or (idx.size and idx.dtype.kind not in "iu"):
        raise IndexError("an outer index holds integers, slices or 1-D integer arrays")
    idx = idx.astype(np.int64)
    if idx.size and (idx.min() < -n or idx.max() >= n):
        raise IndexError(f"index out of bounds for an axis of size {n}")
    idx = np.where(idx < 0, idx + n, idx)
    if idx.size < 2 or np.all(idx[1:] > idx[:-1]):
        return idx, None, False
    unique, inverse = np.unique(idx, return_inverse=True)
    return unique, inverse, False


def plan(key, shape, esize, gap_bytes=GAP_BYTES):
    """The reads for an outer `key` (a tuple of integers, slices and 1-D
    integer arrays, one per axis of `shape`, slowest first)."""
    if len(key) != len(shape):
        raise IndexError(f"{len(key)} indices for {len(shape)} axes")
    axes = [_axis_index(k, n) for k, n in zip(key, shape)]
    box_shape = tuple(len(a[0]) for a in axes)
    reorder = [a[1] for a in axes]
    dropped = [a[2] for a in axes]
    empty = np.zeros((0, 2), dtype=np.int64)
    if 0 in box_shape:
        return Plan(empty, empty, np.zeros(0, np.int64), box_shape, reorder, dropped)

    # Trailing axes selected whole make one block per index of the axis
    # before them.
    block = 1
    last = len(shape) - 1
    while last >= 0 and len(axes[last][0]) == shape[last]:
        block *= shape[last]
        last -= 1
    if last < 0:
        runs = np.array([[0, block]], dtype=np.int64)
    else:
        idx = _array(axes[last][0])
        breaks = np.flatnonzero(np.diff(idx) != 1) + 1
        first = np.concatenate(([0], breaks))
        lengths = np.diff(np.concatenate((first, [len(idx)])))
        starts = idx[first] * block
        base = np.zeros(1, dtype=np.int64)
        stride = block * shape[last]
        for j in range(last - 1, -1, -1):
            base = (_array(axes[j][0])[:, None] * stride + base[None, :]).ravel()
            stride *= shape[j]
        runs = np.empty((len(base) * len(starts), 2), dtype=np.int64)
        runs[:, 0] = (base[:, None] + starts[None, :]).ravel()
        runs[:, 1] = np.tile(lengths * block, len(base))

    ends = runs[:, 0] + runs[:, 1]
    gaps = runs[1:, 0] - ends[:-1]
    new_read = np.concatenate(([True], gaps * esize >= gap_bytes))
    members = np.flatnonzero(new_read)
    last_run = np.concatenate((members[1:], [len(runs)])) - 1
    reads = np.empty((len(members), 2), dtype=np.int64)
    reads[:, 0] = runs[members, 0]
    reads[:, 1] = ends[last_run] - reads[:, 0]
    return Plan(reads, runs, members, box_shape, reorder, dropped)


def read(p, read_samples, dtype):
    """The selection of plan `p` as an array, reading through
    `read_samples(start, count)` (a native 1-D array of `count` samples)."""
    total = p.samples
    if len(p.reads) == 1 and p.reads[0, 1] == total:
        out = np.asarray(read_samples(int(p.reads[0, 0]), total))
    else:
        out = np.empty(total, dtype=dtype)
        pos = 0
        bounds = np.concatenate((p.members, [len(p.runs)]))
        for r, (start, count) in enumerate(p.reads):
            buf = np.asarray(read_samples(int(start), int(count)))
            runs = p.runs[bounds[r]:bounds[r + 1]]
            got = int(runs[:, 1].sum())
            if got == count:
                out[pos:pos + got] = buf
            else:
                # Drop the gaps: each sample's place in the buffer.
                offsets = np.repeat(runs[:, 0] - start - np.cumsum(runs[:, 1]) + runs[:, 1],
                                    runs[:, 1])
                out[pos:pos + got] = buf[offsets + np.arange(got)]
            pos += got
    box = out.reshape(p.box_shape)
    if any(inv is not None for inv in p.reorder):
        box = box[np.ix_(*[np.arange(n) if inv is None else _array(inv)
                           for n, inv in zip(p.box_shape, p.reorder)])]
    return box[tuple(0 if d else slice(None) for d in p.dropped)]
