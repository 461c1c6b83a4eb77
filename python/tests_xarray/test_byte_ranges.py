"""Outer selections become sample runs: exactly the selected samples, with
gaps shorter than a page read and dropped."""

import numpy as np
import pytest

from rux import byte_ranges


class Samples:
    """A stored array read through read_samples, counting what was read."""

    def __init__(self, shape):
        self.array = np.arange(np.prod(shape), dtype=np.float32).reshape(shape)
        self.calls = []

    def read_samples(self, start, count):
        self.calls.append((start, count))
        flat = self.array.reshape(-1)
        assert 0 <= start and start + count <= flat.size
        return flat[start:start + count].copy()


SHAPE = (3, 5, 2000)   # 8000-byte traces: every trace gap is over a page

CASES = [
    ("everything", (slice(None), slice(None), slice(None)), [(0, 30000)]),
    ("one trace", (1, 2, slice(None)), [(14000, 2000)]),
    ("traces 1..3 of plane 2", (2, slice(1, 4), slice(None)), [(22000, 6000)]),
    ("along the fast axis", (0, slice(None), slice(100, 300)),
     [(t * 2000 + 100, 200) for t in range(5)]),
    ("one sample", (2, 4, 1999), [(29999, 1)]),
    ("a sorted list of traces", (slice(None), np.array([0, 3]), slice(None)),
     [(p * 10000 + t * 2000, 2000) for p in range(3) for t in (0, 3)]),
    ("negative step", (slice(None, None, -1), 0, slice(0, 2)),
     [(p * 10000, 2) for p in range(3)]),
    ("a small stride joins within a trace", (0, 0, slice(0, 1000, 2)), [(0, 999)]),
    ("nothing", (slice(0, 0), slice(None), slice(None)), []),
]


@pytest.mark.parametrize("name,key,reads", CASES, ids=[c[0] for c in CASES])
def test_a_selection_reads_its_runs_and_matches_numpy(name, key, reads):
    s = Samples(SHAPE)
    p = byte_ranges.plan(key, SHAPE, esize=4)
    got = byte_ranges.read(p, s.read_samples, np.float32)
    np.testing.assert_array_equal(got, s.array[np.ix_(*[
        np.atleast_1d(np.arange(n)[k]) for k, n in zip(key, SHAPE)])].reshape(got.shape))
    assert got.shape == s.array[key].shape
    assert s.calls == reads


def test_unsorted_and_repeated_indices_read_each_sample_once():
    s = Samples(SHAPE)
    key = (np.array([2, 0, 2]), np.array([4, 1]), np.array([7, 3, 3, 1500]))
    p = byte_ranges.plan(key, SHAPE, esize=4)
    got = byte_ranges.read(p, s.read_samples, np.float32)
    np.testing.assert_array_equal(got, s.array[np.ix_(*key)])
    assert sum(c for _, c in s.calls) <= 2 * 2 * (1500 - 3 + 1)
    assert len(s.calls) == 2 * 2 * 2   # 3..7 joined, 1500 apart


def test_short_traces_are_read_in_one_piece_and_the_gaps_dropped():
    shape = (50, 6)
    s = Samples(shape)
    got = byte_ranges.read(byte_ranges.plan((slice(None), slice(2, 4)), shape, 4),
                           s.read_samples, np.float32)
    np.testing.assert_array_equal(got, s.array[:, 2:4])
    assert s.calls == [(2, 49 * 6 + 2)]


@pytest.mark.parametrize("key", [(3, 0, 0), (0, 0, np.array([2000])), (0, 0)])
def test_an_index_outside_the_shape_is_refused(key):
    with pytest.raises(IndexError):
        byte_ranges.plan(key, SHAPE, esize=4)


# Axes far longer than memory: planning costs nothing by an axis's length
# where no index of it is needed (an axis beside an empty one, or selected
# whole after the last axis that is not).  Each asked for an index array of
# the whole axis before (2^40 samples: 8 TiB).
HUGE = 1 << 40
LONG_AXES = [
    ("empty beside a long axis", (slice(None), slice(None)), (0, HUGE), [], (0, HUGE)),
    ("reversed beside an empty one", (slice(0, 0), slice(None, None, -1)), (3, HUGE), [],
     (0, HUGE)),
    ("a whole long trace", (1, slice(None)), (2, HUGE), [(HUGE, HUGE)], (HUGE,)),
    ("every long trace whole", (slice(None), slice(None)), (2, HUGE), [(0, 2 * HUGE)],
     (2, HUGE)),
]


@pytest.mark.parametrize("name,key,shape,reads,result", LONG_AXES,
                         ids=[c[0] for c in LONG_AXES])
def test_a_long_axis_needs_no_index_where_none_is_read(name, key, shape, reads, result):
    p = byte_ranges.plan(key, shape, esize=4)
    assert [tuple(r) for r in p.reads.tolist()] == reads
    assert p.shape == result
