#!/usr/bin/env python3
"""Peer of txt2dataset for the benchmark: reads the five text matrices with
numpy.loadtxt and writes each as big-endian float32 in column order.

Usage: numpy_peer.py n1 n2 outdir   (text files under Dat/ in the working directory)
"""
import io
import sys

import numpy as np

INPUTS = ("Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
          "Dat/wgPEF11.txt", "Dat/wgPEF12.txt")
OUTPUTS = ("out", "file1", "file2", "file11", "file12")

# loadtxt knows no D exponents; rewriting them is part of this peer's work.
D_TO_E = bytes.maketrans(b"Dd", b"Ee")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: numpy_peer.py n1 n2 outdir")
    n1, n2, outdir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    for text_path, name in zip(INPUTS, OUTPUTS):
        with open(text_path, "rb") as f:
            text = f.read().translate(D_TO_E)
        a = np.loadtxt(io.BytesIO(text), dtype=np.float64, max_rows=n1, ndmin=2)
        if a.shape != (n1, n2):
            sys.exit("%s: read %s values, expected %d by %d" % (text_path, a.shape, n1, n2))
        # Traces are the text's columns: column 1 first.
        a.T.astype(">f4").tofile("%s/%s.f4" % (outdir, name))


if __name__ == "__main__":
    main()
