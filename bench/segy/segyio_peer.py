"""What a python3-segyio user writes for the two conversions, timed by
bench/segy/run against segy2dataset and dataset2segy.

  segyio_peer.py read FILE.sgy OUT     all traces and every trace header
                                       field into numpy, then OUT.samples
                                       and OUT.headers with tofile
  segyio_peer.py write OUT FILE.sgy    the two back (np.fromfile) and a
                                       SEG-Y file of them with segyio.create
"""

import sys

import numpy as np
import segyio

FIELDS = sorted(int(f) for f in segyio.TraceField.enums())


def read(sgy, out):
    with segyio.open(sgy, ignore_geometry=True) as f:
        samples = f.trace.raw[:]
        headers = np.stack([f.attributes(field)[:] for field in FIELDS], axis=1)
        with open(out + ".shape", "w") as shape:
            shape.write("%d %d %d %d\n" % (samples.shape + (f.bin[segyio.BinField.Interval],
                                                           int(f.format))))
    samples.tofile(out + ".samples")
    headers.astype(np.int32).tofile(out + ".headers")


def write(out, sgy):
    traces, count, interval, fmt = (int(v) for v in open(out + ".shape").read().split())
    samples = np.fromfile(out + ".samples", np.float32).reshape(traces, count)
    headers = np.fromfile(out + ".headers", np.int32).reshape(traces, len(FIELDS))
    layout = segyio.spec()
    layout.format, layout.samples, layout.tracecount = fmt, np.arange(count), traces
    with segyio.create(sgy, layout) as f:
        f.bin.update(hdt=interval)
        for t in range(traces):
            f.header[t] = dict(zip(FIELDS, headers[t].tolist()))
        f.trace.raw[:] = samples


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](*sys.argv[2:])
