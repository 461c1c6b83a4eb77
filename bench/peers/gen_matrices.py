#!/usr/bin/env python3
"""Writes the converter's five text matrices, n1 rows of n2 values each, into DIR/Dat/.

Two input sets:

mixed       E and D exponents in both cases, fixed and integer forms and
            explicit signs, separated by blanks and tabs; none has more than 7
            significant digits.
round-trip  every value a float32 written with 9 significant digits in E form
            (-1.23456789E-05), as writers print floats to read them back
            exactly; magnitudes spread evenly over the whole normal float32
            range, 1.2E-38 to 3.4E+38.

In both, every correctly rounding reader (directly to float32, or through
float64) gets the same float32.
"""
import argparse
import os
import random
import struct

POOL_SIZE = 1 << 17
NAMES = ("wgstack-2DPEF.txt", "wgPEF1.txt", "wgPEF2.txt", "wgPEF11.txt", "wgPEF12.txt")
SETS = ("mixed", "round-trip")


def mixed_pool(rng, size):
    # Exponents stay well inside the normal float32 range: the converter runs
    # with denormals flushed to zero, the peers do not.
    def e_upper():
        return "%.6E" % (rng.uniform(-9.999999, 9.999999) * 10.0 ** rng.randint(-12, 12))

    def e_lower():
        return "%.4e" % (rng.uniform(-9.9999, 9.9999) * 10.0 ** rng.randint(-8, 8))

    def d_upper():
        return e_upper().replace("E", "D")

    def d_lower():
        return ("%.2e" % (rng.uniform(-9.99, 9.99) * 10.0 ** rng.randint(-5, 5))).replace("e", "d")

    def fixed():
        return "%.3f" % rng.uniform(-9999.999, 9999.999)

    def small_fixed():
        return "%.6f" % rng.uniform(-0.999999, 0.999999)

    def integer():
        return "%d" % rng.randint(-9999999, 9999999)

    def plus_sign():
        return "+%.5f" % rng.uniform(0.0, 99.99999)

    forms = (e_upper, e_lower, d_upper, d_lower, fixed, small_fixed, integer, plus_sign)
    pool = [f() for f in rng.choices(forms, k=size)]
    # Some values carry an extra blank or a tab before them: runs of blanks
    # and tabs are separators too.
    for i in range(0, size, 10):
        pool[i] = (" " if i % 30 else "\t") + pool[i]
    return pool


def round_trip_pool(rng, size):
    # Random sign, biased exponent 1 to 254 (normal numbers only, for the
    # reason above) and mantissa bits: uniform in the exponent, so every
    # decade of the range is as common as any other.
    def one():
        bits = rng.getrandbits(1) << 31 | rng.randint(1, 254) << 23 | rng.getrandbits(23)
        return "%.8E" % struct.unpack("<f", struct.pack("<I", bits))[0]

    return [one() for _ in range(size)]


def write_matrix(path, pool, n1, n2, rng):
    # Formatting every value in Python takes half a minute for the default
    # size; rows drawn from a large pool of distinct values take seconds.
    choose = rng.choices
    with open(path, "w", newline="\n") as out:
        for _ in range(n1):
            out.write(" ".join(choose(pool, k=n2)))
            out.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir", help="directory to create Dat/ in")
    parser.add_argument("--n1", type=int, default=1000, help="rows (samples per trace)")
    parser.add_argument("--n2", type=int, default=2000, help="values per row (traces)")
    parser.add_argument("--set", choices=SETS, default="mixed", help="input set")
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    dat = os.path.join(args.dir, "Dat")
    os.makedirs(dat, exist_ok=True)
    make_pool = mixed_pool if args.set == "mixed" else round_trip_pool
    # Small matrices, as in the benchmark smoke, need no more than their values.
    size = min(POOL_SIZE, max(args.n1 * args.n2, 1))
    for k, name in enumerate(NAMES):
        rng = random.Random(args.seed + k)
        write_matrix(os.path.join(dat, name), make_pool(rng, size), args.n1, args.n2, rng)


if __name__ == "__main__":
    main()
