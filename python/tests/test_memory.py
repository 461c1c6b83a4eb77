"""Opening, reading and closing datasets again and again keeps neither
memory nor descriptors, whatever the history's size; so do writes and
failed opens of data over several files."""
import ctypes
import os

import numpy as np
import pytest

import rux

A = np.arange(12, dtype=np.float32).reshape(3, 4)


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _in_use():
    """Bytes malloc has handed out and not had back: the sanitizer's count
    under a sanitizer (whose quarantine keeps freed memory a while), else
    glibc's."""
    process = ctypes.CDLL(None)
    try:
        allocated = process.__sanitizer_get_current_allocated_bytes
    except AttributeError:
        pass
    else:
        allocated.restype = ctypes.c_size_t
        return allocated()
    try:
        mallinfo2 = process.mallinfo2
    except AttributeError:
        return 0
    mallinfo2.restype = _Mallinfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def memory():
    """Memory in use: the allocator's count where it gives one (freed memory
    that the process keeps would hide growth from the resident size, or
    show growth that is none), else the resident size."""
    in_use = _in_use()
    if in_use:
        return in_use
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def grows(action, cycles):
    """Bytes of resident memory and descriptors that cycles of action
    added, after a warm-up."""
    for _ in range(20):
        action()
    before, fds = memory(), descriptors()
    for _ in range(cycles):
        action()
    return memory() - before, descriptors() - fds


@pytest.mark.parametrize("history_bytes, cycles", [(0, 4000), (28_000, 1000), (1_400_000, 40)])
def test_open_read_close_keeps_nothing(work, history_bytes, cycles):
    padding = {"pad%d" % i: "y" * 60 for i in range(history_bytes // 70)}
    rux.write("h.H", A, datapath="%s/" % work, entries=padding)
    assert os.path.getsize("h.H") >= history_bytes

    def cycle():
        with rux.open("h.H") as ds:
            ds.read()
            assert len(ds.history) >= len(padding)
    grown, fds = grows(cycle, cycles)
    assert grown < 1 << 20 and fds == 0


def test_writes_keep_nothing(work):
    # Into /dev/null, history and data: nothing but the package and the
    # library is measured.
    grown, fds = grows(lambda: rux.write("/dev/null", A, out="/dev/null", title="t", n=3), 10_000)
    assert grown < 1 << 20 and fds == 0


def test_a_failed_open_of_several_files_leaves_no_descriptor(work):
    rux.write("m.H", A, datapath="%s/" % work, nfiles=3)
    with rux.open("m.H") as ds:
        files = ds.data_files
    assert len(files) == 3
    os.remove(files[2])

    def fail():
        with pytest.raises(rux.Error):
            with rux.open("m.H") as ds:
                ds.read_samples(0, 12)
    assert grows(fail, 50)[1] == 0
    assert rux._rux.open_tags() == []
