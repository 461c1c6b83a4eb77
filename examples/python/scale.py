#!/usr/bin/python3
"""scale: the first program in Python.  Reads the dataset on standard input,
multiplies every sample by factor= (default 2) and writes it on standard
output, with the input's axes:

    txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | ./scale.py factor=3 | datasetinfo
"""
import sys

import rux

factor = 2.0
for arg in sys.argv[1:]:
    name, _, value = arg.partition("=")
    if name == "factor":
        factor = float(value)

with rux.open(sys.stdin.buffer) as ds:
    samples = ds.read()
    axes = ds.axes
rux.write(sys.stdout.buffer, samples * factor, o=[a.o for a in axes], d=[a.d for a in axes],
          label=[a.label for a in axes], factor=factor)
