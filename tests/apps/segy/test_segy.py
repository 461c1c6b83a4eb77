"""segy2dataset and dataset2segy against python3-segyio.

segyio makes every file (random trace headers, IEEE, IBM and integer
samples, 2-D and inline- and crossline-sorted 3-D, irregular lines) and
reads what dataset2segy writes; the datasets are read back through the
Python package rux and through the 3-D header-value entry points
(HEADER_VALUES), and every value must equal segyio's own reading.
"""

import os
import subprocess

import numpy as np
import pytest
import segyio

import rux

SEGY2DATASET = os.environ["SEGY2DATASET"]
DATASET2SEGY = os.environ["DATASET2SEGY"]
HEADER_VALUES = os.environ["HEADER_VALUES"]

# segyio's trace header fields in byte order, each running to the next.
FIELDS = sorted(int(f) for f in segyio.TraceField.enums())
SIZES = {f: (FIELDS[k + 1] if k + 1 < len(FIELDS) else 241) - f for k, f in enumerate(FIELDS)}
MNEMONICS = {value: name for name, value in vars(segyio.su.words).items()
             if isinstance(value, int) and value in SIZES}
BINARY = {name: value for name, value in vars(segyio.su.words).items()
          if isinstance(value, int) and value in segyio.BinField.enums()
          and name not in ("unas1", "unas2")}


def run(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, capture_output=True, timeout=120, **kwargs)


def to_dataset(tmp_path, sgy, *args, name="out.H"):
    done = run([SEGY2DATASET, str(sgy), "stdout=" + name, "datapath=%s/" % tmp_path, *args],
               tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    return tmp_path / name


def to_segy(tmp_path, history, sgy, *args):
    done = run([DATASET2SEGY, str(history), "segy=" + str(sgy), *args], tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    return sgy


def make_segy(path, fmt=5, traces=12, samples=30, lines=None, seed=1, sorting=None,
              text=None, ext_headers=(), unassigned=b""):
    """A SEG-Y file of random trace headers and samples; lines gives
    (inline, crossline) per trace for a 3-D file."""
    rng = np.random.default_rng(seed)
    layout = segyio.spec()
    layout.format = fmt
    layout.samples = np.arange(samples)
    layout.tracecount = traces
    layout.ext_headers = len(ext_headers)
    with segyio.create(str(path), layout) as f:
        f.text[0] = text if text is not None else bytes(rng.integers(0, 256, 3200, dtype=np.uint8))
        for k, more in enumerate(ext_headers):
            f.text[k + 1] = more
        f.bin.update(hdt=2000, jobid=int(rng.integers(1, 2**31)), rev=256, trflag=1,
                     exth=len(ext_headers), tsort=4)
        values = {1: (-1e3, 1e3), 2: (-2**31, 2**31), 3: (-2**15, 2**15), 5: (-1e3, 1e3),
                  8: (-128, 128)}[fmt]
        for t in range(traces):
            header = {f: int(rng.integers(-2**15, 2**15) if s == 2 else rng.integers(-2**31, 2**31))
                      for f, s in SIZES.items()}
            header[segyio.su.ns] = samples
            header[segyio.su.dt] = 2000
            header[segyio.su.delrt] = 100
            if lines is not None:
                header[segyio.su.iline], header[segyio.su.xline] = lines[t]
                header[segyio.su.offset] = 1
            f.header[t] = header
            if fmt in (1, 5):
                f.trace[t] = rng.uniform(*values, samples).astype(np.float32)
            else:
                f.trace[t] = rng.integers(*values, samples).astype(np.float32)
    if unassigned:
        with open(path, "r+b") as f:
            f.seek(3260)
            f.write(unassigned)
    return path


def cube_lines(inlines, crosslines, by_inline=True):
    if by_inline:
        return [(i, x) for i in inlines for x in crosslines]
    return [(i, x) for x in crosslines for i in inlines]


def header_values(tmp_path, history, mode="keys"):
    done = run([HEADER_VALUES, "mode=" + mode, "stdin=" + str(history)], tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    return {line.split()[0]: [int(v) if v.lstrip("-").isdigit() else v for v in line.split()[1:]]
            for line in done.stdout.decode().splitlines()}


# ---- Round trips -------------------------------------------------------------

ROUND_TRIPS = {
    "2-D": dict(),
    "inline-sorted cube": dict(traces=12, lines=cube_lines([10, 12, 14], [5, 6, 7, 8])),
    "crossline-sorted cube": dict(traces=12, lines=cube_lines([10, 12, 14], [5, 6, 7, 8], False)),
    "irregular lines": dict(traces=5, lines=[(1, 1), (1, 2), (2, 1), (4, 3), (4, 1)]),
    "extended textual headers, unassigned binary bytes": dict(
        ext_headers=[bytes(range(256)) * 12 + bytes(128), b"C" * 3200],
        unassigned=bytes(range(1, 200))),
    "textual header in ASCII": dict(text=b"C 1 CLIENT ASCII".ljust(3200)),
}


@pytest.mark.parametrize("case", ROUND_TRIPS)
def test_an_ieee_file_comes_back_byte_for_byte(tmp_path, case):
    sgy = make_segy(tmp_path / "in.sgy", **ROUND_TRIPS[case])
    cube = "yes" if "lines" in ROUND_TRIPS[case] else "no"
    history = to_dataset(tmp_path, sgy, "cube=" + cube)
    back = to_segy(tmp_path, history, tmp_path / "back.sgy")
    assert sgy.read_bytes() == back.read_bytes()


def test_a_pipe_between_the_programs_carries_the_whole_file(tmp_path):
    sgy = make_segy(tmp_path / "in.sgy", traces=12, lines=cube_lines([1, 2, 3], [1, 2, 3, 4]))
    chain = "%s %s cube=yes datapath=%s/ | %s segy=back.sgy" % (
        SEGY2DATASET, sgy, tmp_path, DATASET2SEGY)
    done = run(["bash", "-c", chain], tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    assert (tmp_path / "back.sgy").read_bytes() == sgy.read_bytes()


# ---- What the dataset holds, read by rux, the 3-D entry points and segyio ------------

def one_byte_samples(path):
    """A file of 1-byte integers (format 8, which this segyio does not
    create): an IEEE file whose sample bytes are read as 120 bytes each."""
    make_segy(path, seed=8)
    with segyio.open(str(path), ignore_geometry=True) as f:
        samples = f.trace.raw[:].astype(">f4").view("i1").reshape(f.tracecount, 120)
    with open(path, "r+b") as f:
        f.seek(3220)
        f.write((120).to_bytes(2, "big") + bytes(2) + (8).to_bytes(2, "big"))
    return samples


@pytest.mark.parametrize("fmt,data_format", [(5, "xdr_float"), (1, "xdr_float"),
                                             (2, "xdr_int"), (3, "xdr_int"), (8, "xdr_int")])
def test_samples_and_every_header_field_read_as_segyio_reads_them(tmp_path, fmt, data_format):
    sgy = tmp_path / "in.sgy"
    if fmt == 8:
        samples = one_byte_samples(sgy)
    else:
        make_segy(sgy, fmt=fmt, seed=fmt)
    history = to_dataset(tmp_path, sgy)
    with segyio.open(str(sgy), ignore_geometry=True) as f, rux.open(str(history)) as ds:
        if fmt != 8:
            samples = f.trace.raw[:]
        assert ds.format == data_format
        assert ds.shape == samples.shape
        assert (ds.axes[0].o, ds.axes[0].d) == (pytest.approx(0.1), pytest.approx(0.002))
        assert (ds.axes[0].label, ds.axes[0].unit) == ("time", "s")
        np.testing.assert_array_equal(ds.read(), samples)
        by_entry_points = header_values(tmp_path, history)
        with rux.open(str(history) + "@@") as headers:
            records = headers.read()
        assert sorted(by_entry_points) == sorted(MNEMONICS.values())
        assert records.shape == (f.tracecount, len(MNEMONICS))
        for column, (field, name) in enumerate(sorted(MNEMONICS.items())):
            expected = [f.header[t][field] for t in range(f.tracecount)]
            assert by_entry_points[name] == expected, name
            assert records[:, column].tolist() == expected, name
        history_text = history.read_text()
        for name, field in BINARY.items():
            assert "\t\tsegy_%s=%d\n" % (name, f.bin[field]) in history_text, name


@pytest.mark.parametrize("system,unit", [(1, "m"), (2, "ft")])
def test_depth_files_count_millimetres_and_come_back_whole(tmp_path, system, unit):
    sgy = make_segy(tmp_path / "in.sgy")
    with segyio.open(str(sgy), "r+", ignore_geometry=True) as f:
        f.bin.update(mfeet=system)
    history = to_dataset(tmp_path, sgy, "depth=yes")
    with rux.open(str(history)) as ds:
        a = ds.axes[0]
        assert (a.label, a.unit, a.o, a.d) == ("depth", unit, 100, pytest.approx(2))
    assert to_segy(tmp_path, history, tmp_path / "back.sgy").read_bytes() == sgy.read_bytes()


def test_keys_keeps_the_fields_named_and_refuses_an_unknown_one(tmp_path):
    sgy = make_segy(tmp_path / "in.sgy")
    history = to_dataset(tmp_path, sgy, "keys=offset,cdp,offset")
    with segyio.open(str(sgy), ignore_geometry=True) as f:
        assert header_values(tmp_path, history) == {
            "cdp": [f.header[t][segyio.su.cdp] for t in range(12)],
            "offset": [f.header[t][segyio.su.offset] for t in range(12)]}
    done = run([SEGY2DATASET, str(sgy), "keys=cdp,shotpoint"], tmp_path)
    assert done.returncode == 23
    assert b"shotpoint is not a trace header field" in done.stderr


@pytest.mark.parametrize("by_inline", [True, False])
def test_a_sorted_cube_has_its_line_numbers_as_axes(tmp_path, by_inline):
    sgy = make_segy(tmp_path / "in.sgy", lines=cube_lines([10, 12, 14], [5, 6, 7, 8], by_inline))
    history = to_dataset(tmp_path, sgy, "cube=yes")
    with segyio.open(str(sgy)) as f, rux.open(str(history)) as ds:
        fast, slow = ("crossline", "inline") if by_inline else ("inline", "crossline")
        axes = [(a.n, a.o, a.d, a.label) for a in ds.axes[1:]]
        lines = {"inline": (3, 10, 2), "crossline": (4, 5, 1)}
        assert axes == [lines[fast] + (fast,), lines[slow] + (slow,)]
        assert list(f.ilines) == [10, 12, 14] and list(f.xlines) == [5, 6, 7, 8]
        np.testing.assert_array_equal(ds.read().reshape(-1, 30), f.trace.raw[:])
    assert "gff=\"-1\"" in history.read_text()


def test_irregular_lines_keep_the_traces_and_place_them_in_the_grid(tmp_path):
    lines = [(1, 1), (1, 2), (2, 1), (4, 3), (4, 1)]
    sgy = make_segy(tmp_path / "in.sgy", traces=5, lines=lines)
    history = to_dataset(tmp_path, sgy, "cube=yes")
    with rux.open(str(history)) as ds:
        assert ds.shape == (5, 30)
    grid = header_values(tmp_path, history, "grid")
    assert grid["grid2"] == [3, 1, 1, "crossline"]
    assert grid["grid3"] == [4, 1, 1, "inline"]
    cells = np.zeros((4, 3), int)
    for record, (il, xl) in enumerate(lines, 1):
        cells[il - 1, xl - 1] = record
    assert grid["cells"] == cells.ravel().tolist()


# ---- dataset2segy on datasets of other programs ------------------------------------

def test_a_cube_without_headers_opens_in_segyio_with_its_geometry(tmp_path):
    cube = np.random.default_rng(3).standard_normal((4, 3, 25)).astype(np.float32)
    rux.write(str(tmp_path / "cube.H"), cube, o=[0.01, 100, 20], d=[0.004, 2, 5],
              label=["time", "crossline", "inline"], datapath=str(tmp_path) + "/")
    for fmt, code in [("ieee", 5), ("ibm", 1)]:
        sgy = to_segy(tmp_path, tmp_path / "cube.H", tmp_path / ("cube_%s.sgy" % fmt),
                      "format=" + fmt)
        with segyio.open(str(sgy)) as f:
            assert int(f.format) == code and f.sorting == segyio.TraceSortingFormat.INLINE_SORTING
            assert list(f.ilines) == [20, 25, 30, 35]
            assert list(f.xlines) == [100, 102, 104]
            assert list(f.samples) == pytest.approx([10 + 4 * k for k in range(25)])
            np.testing.assert_allclose(segyio.tools.cube(f), cube, rtol=1e-6 if fmt == "ibm" else 0)
            assert f.bin[segyio.BinField.SEGYRevision] == 256
            assert f.text[0].startswith(b"C 1 written by dataset2segy")


def test_integer_samples_keep_their_width_and_refuse_what_does_not_fit(tmp_path):
    sgy = make_segy(tmp_path / "in.sgy", fmt=3)
    history = to_dataset(tmp_path, sgy)
    back = to_segy(tmp_path, history, tmp_path / "back.sgy")
    assert back.read_bytes() == sgy.read_bytes()
    done = run([DATASET2SEGY, str(history), "segy=narrow.sgy", "format=int1"], tmp_path)
    assert done.returncode == 23 and b"does not fit 1 byte" in done.stderr
    assert not (tmp_path / "narrow.sgy").exists()
    assert not [p for p in os.listdir(tmp_path) if "partial" in p]
    done = run([DATASET2SEGY, str(to_dataset(tmp_path, make_segy(tmp_path / "f.sgy"), name="f.H")),
                "segy=x.sgy", "format=int2"], tmp_path)
    assert done.returncode == 23 and b"needs integer samples" in done.stderr


def test_a_key_too_large_for_its_field_ends_the_run_without_a_file(tmp_path):
    headers = np.zeros((2, 2), ">i4")
    headers[1, 1] = 40000  # trid: 2 bytes
    rux.write(str(tmp_path / "h.H"), np.zeros((2, 30), np.float32), d=[0.004, 1],
              datapath=str(tmp_path) + "/")
    # The companions are the library's to name: rux.write refuses hff= and gff=.
    with open(tmp_path / "h.H", "a") as f:
        f.write('\t\thff="h.H@@"\n\t\tgff="-1"\n')
    (tmp_path / "h.H@@").write_text(
        '\t\tn1=2\n\t hdrkey1="cdp"    hdrtype1="scalar_int"   hdrfmt1="xdr_int"\n'
        '\t hdrkey2="trid"    hdrtype2="scalar_int"   hdrfmt2="xdr_int"\n'
        '\t\tn2=2\n\t\tin="h.H@@@"\n\t\tdata_format="xdr_int"\n')
    headers.tofile(tmp_path / "h.H@@@")
    done = run([DATASET2SEGY, "h.H", "segy=x.sgy"], tmp_path)
    assert done.returncode == 23, done.stderr.decode()
    assert b"key trid of trace 2 is 40000" in done.stderr
    assert not (tmp_path / "x.sgy").exists()


# ---- Bad input ------------------------------------------------------------------

def truncated(path):
    data = make_segy(path).read_bytes()
    path.write_bytes(data[:-100])


def not_dividing(path):
    make_segy(path)
    with segyio.open(str(path), "r+", ignore_geometry=True) as f:
        f.bin.update(hns=31)


def unknown_format(path):
    make_segy(path)
    with open(path, "r+b") as f:
        f.seek(3224)
        f.write((4).to_bytes(2, "big"))


def little_endian(path):
    make_segy(path)
    with open(path, "r+b") as f:
        f.seek(3224)
        f.write((5).to_bytes(2, "little"))


def not_segy(path):
    path.write_text("\t\tn1=10 n2=4\n" * 500)


def short_of_headers(path):
    path.write_bytes(make_segy(path).read_bytes()[:3000])


BAD_INPUT = [
    (truncated, b"not a whole number of traces of 360 bytes"),
    (not_dividing, b"not a whole number of traces of 364 bytes (31 samples"),
    (unknown_format, b"sample format 4 (4-byte fixed point with gain (obsolete)) is not read"),
    (little_endian, b"little-endian files are not read"),
    (not_segy, b"is not a SEG-Y file that can be read"),
    (short_of_headers, b"shorter than the 3600 bytes"),
]


@pytest.mark.parametrize("make,message", BAD_INPUT, ids=[m.__name__ for m, _ in BAD_INPUT])
def test_bad_input_is_named_and_nothing_is_written(tmp_path, make, message):
    make(tmp_path / "bad.sgy")
    data = tmp_path / "data"
    data.mkdir()
    done = run([SEGY2DATASET, "bad.sgy", "stdout=out.H", "datapath=%s/" % data], tmp_path)
    assert done.returncode == 23
    assert message in done.stderr, done.stderr.decode()
    assert not (tmp_path / "out.H").exists() and not os.listdir(data)


# ---- Header keys in xarray --------------------------------------------------------

@pytest.mark.parametrize("chunks", [None, {"trace": 5}])
def test_header_keys_are_lazy_coordinates_along_the_traces(tmp_path, chunks):
    xarray = pytest.importorskip("xarray")
    if chunks:
        pytest.importorskip("dask")
    sgy = make_segy(tmp_path / "in.sgy", traces=20)
    history = to_dataset(tmp_path, sgy)
    with segyio.open(str(sgy), ignore_geometry=True) as f:
        offsets = f.attributes(segyio.su.offset)[:]
        cdps = f.attributes(segyio.su.cdp)[:]
        samples = f.trace.raw[:]
    ds = xarray.open_dataset(str(history), engine="rux", chunks=chunks)
    assert ds["offset"].dims == ("trace",) and ds["offset"].dtype == np.int32
    assert not ds["offset"].variable._in_memory
    assert sorted(set(ds.coords) - {"trace", "time"}) == sorted(MNEMONICS.values())
    np.testing.assert_array_equal(ds["cdp"].isel(trace=[7, 2, 3]).values, cdps[[7, 2, 3]])
    kept = ds.where(ds.offset < 0)["data"].values
    near = offsets < 0
    assert 0 < near.sum() < 20
    np.testing.assert_array_equal(kept[near], samples[near])
    assert np.isnan(kept[~near]).all()


def test_a_cube_has_its_keys_over_both_line_axes(tmp_path):
    xarray = pytest.importorskip("xarray")
    sgy = make_segy(tmp_path / "in.sgy", lines=cube_lines([10, 12, 14], [5, 6, 7, 8]))
    history = to_dataset(tmp_path, sgy, "cube=yes", "keys=iline,xline")
    ds = xarray.open_dataset(str(history), engine="rux")
    assert ds["iline"].dims == ("inline", "crossline")
    np.testing.assert_array_equal(ds["iline"].values, [[10] * 4, [12] * 4, [14] * 4])
    np.testing.assert_array_equal(ds["xline"].sel(inline=12).values, [5, 6, 7, 8])
