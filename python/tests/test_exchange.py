"""The same datasets both ways: bytes identical to the converter's, files
and pipes read by a C program, the converter's pipes read here in both
mark forms, and data over several files read whatever their boundaries."""
import os
import subprocess
import sys

import numpy as np
import pytest

import rux
from conftest import READ_DATASET, converter, matrix, read_with_c

TAGS = ["out", "file1", "file2", "file11", "file12"]


def test_written_data_are_byte_for_byte_the_converters(work):
    assert converter(work, "head=Hout", "out=%s/out.H@" % work).wait(60) == 0
    for k, tag in enumerate(TAGS):
        rux.write("py_%s.H" % tag, matrix(k), datapath="%s/" % work)
        converted = (work / ("out.H@" if tag == "out" else tag + "@")).read_bytes()
        assert (work / ("py_%s.H@" % tag)).read_bytes() == converted, tag
        with rux.open("Hout" if tag == "out" else tag) as ds:
            np.testing.assert_array_equal(ds.read(), matrix(k))
            assert ds.axes[0].d == 0.004 and ds.shape == (4, 6)


def test_a_c_reader_reads_a_written_file(work):
    a = matrix()
    rux.write("a.H", a, datapath="%s/" % work)
    text, handshake, values = read_with_c("a.H")
    assert not handshake
    np.testing.assert_array_equal(values, a.reshape(-1))


@pytest.mark.parametrize("words, handshake", [({"isoutstream": 1}, False), ({}, True)])
def test_a_c_reader_reads_a_written_pipe_in_both_mark_forms(work, words, handshake):
    a = matrix()
    reader = subprocess.Popen([READ_DATASET], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    rux.write(reader.stdin, a, timeout=30, **words)
    reader.stdin.close()
    reader.stdin = None
    out, err = reader.communicate(timeout=60)
    assert reader.returncode == 0, err.decode()
    lines = out.decode().split("\n")
    assert ("handshake yes" in lines) == handshake
    assert lines[-2] == "end"
    assert "PIPE" not in out.decode().split("handshake")[0]
    values = np.array([float(v) for v in lines[lines.index("n1=6 n2=4") + 1:-2]], np.float32)
    np.testing.assert_array_equal(values, a.reshape(-1))


@pytest.mark.parametrize("words, handshake", [(["isoutstream=1"], False), ([], True)])
def test_the_converters_pipe_is_read_in_both_mark_forms(work, words, handshake):
    writer = converter(work, "timeout=30", *words, stdout=subprocess.PIPE)
    with rux.open(writer.stdout) as ds:
        assert rux._rux.handshake_done(ds._tag) == handshake
        assert ds.data_files == []
        assert ds.history["n1"] == "6"
        with pytest.raises(rux.Error, match="not one ordinary file"):
            ds.memmap()
        np.testing.assert_array_equal(ds.read(), matrix())
    writer.stdout.close()
    assert writer.wait(60) == 0


def test_piped_data_read_forward_in_slices(work):
    writer = converter(work, "isoutstream=1", stdout=subprocess.PIPE)
    with rux.open(writer.stdout) as ds:
        np.testing.assert_array_equal(ds[1], matrix()[1])
        np.testing.assert_array_equal(ds[2:], matrix()[2:])
        with pytest.raises(rux.Error):
            ds[0]
    writer.stdout.close()
    assert writer.wait(60) == 0


def test_data_over_several_files_with_boundaries_inside_samples(work):
    values = (np.arange(30, dtype=np.float32) - 10.5).reshape(5, 6)
    stored = values.astype(">f4").tobytes()
    cuts = [0, 5, 5, 18, 63, len(stored)]  # an empty file, cuts inside samples
    names = []
    for k in range(len(cuts) - 1):
        names.append("%s/part%d" % (work, k))
        with open(names[-1], "wb") as f:
            f.write(stored[cuts[k]:cuts[k + 1]])
    with open("m.H", "w") as f:
        f.write('\t\tn1=6\n\t\tn2=5\n\t\tin="%s"\n' % ";".join(names))
    with rux.open("m.H") as ds:
        assert ds.data_files == names
        np.testing.assert_array_equal(ds.read(), values)
        for start, count in [(1, 3), (3, 2), (4, 12), (0, 30), (29, 1)]:
            np.testing.assert_array_equal(ds.read_samples(start, count),
                                          values.reshape(-1)[start:start + count])
        np.testing.assert_array_equal(ds[3:5], values[3:5])
        with pytest.raises(rux.Error, match="not one ordinary file"):
            ds.memmap()


def test_written_over_several_files_and_read_back(work):
    a = np.arange(3 * 2 ** 18, dtype=np.float32).reshape(3, 2 ** 18)  # 3 MiB
    rux.write("m.H", a, datapath="%s/" % work, nfiles=4, filesize=1)
    with rux.open("m.H") as ds:
        assert len(ds.data_files) == 4
        np.testing.assert_array_equal(ds.read(), a)
        np.testing.assert_array_equal(ds.read_samples(2 ** 18 - 1, 2), a.reshape(-1)[2 ** 18 - 1:2 ** 18 + 1])
    assert [os.path.getsize(f) for f in sorted(ds.data_files)] == [2 ** 20] * 3 + [0]
    # The settings held for that write only.
    rux.write("s.H", a[:1], datapath="%s/" % work)
    assert rux.open("s.H").data_files == ["%s/s.H@" % work]


def test_standard_input_and_output_are_named_by_a_dash(work):
    script = ("import sys, rux\n"
              "with rux.open('-') as ds:\n"
              "    a = ds.read()\n"
              "rux.write('-', a * 2, d=[0.004, 1])\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    writer = converter(work, stdout=subprocess.PIPE)
    middle = subprocess.Popen([sys.executable, "-c", script], stdin=writer.stdout,
                              stdout=subprocess.PIPE, env=env)
    writer.stdout.close()
    text, handshake, values = read_with_c(stdin=middle.stdout)
    assert middle.wait(60) == 0 and writer.wait(60) == 0
    assert handshake
    np.testing.assert_array_equal(values, 2 * matrix().reshape(-1))
