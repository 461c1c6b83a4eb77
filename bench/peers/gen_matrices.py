#!/usr/bin/env python3
"""Writes the converter's five text matrices, n1 rows of n2 values each, into DIR/Dat/.

Values mix E and D exponents in both cases, fixed and integer forms and
explicit signs, separated by blanks and tabs.  None has more than 7
significant digits, so every correctly rounding reader (directly to float32,
or through float64) gets the same float32.
"""
import argparse
import os
import random

POOL_SIZE = 1 << 17
NAMES = ("wgstack-2DPEF.txt", "wgPEF1.txt", "wgPEF2.txt", "wgPEF11.txt", "wgPEF12.txt")


def make_forms(rng):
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

    return (e_upper, e_lower, d_upper, d_lower, fixed, small_fixed, integer, plus_sign)


def write_matrix(path, n1, n2, seed):
    # Formatting every value in Python takes half a minute for the default
    # size; rows drawn from a large pool of distinct values take seconds.
    rng = random.Random(seed)
    forms = make_forms(rng)
    pool = [f() for f in rng.choices(forms, k=POOL_SIZE)]
    # Some values carry an extra blank or a tab before them: runs of blanks
    # and tabs are separators too.
    for i in range(0, POOL_SIZE, 10):
        pool[i] = (" " if i % 30 else "\t") + pool[i]
    choose = rng.choices
    with open(path, "w", newline="\n") as out:
        for _ in range(n1):
            out.write(" ".join(choose(pool, k=n2)))
            out.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("dir", help="directory to create Dat/ in")
    parser.add_argument("--n1", type=int, default=1000, help="rows (samples per trace)")
    parser.add_argument("--n2", type=int, default=2000, help="values per row (traces)")
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    dat = os.path.join(args.dir, "Dat")
    os.makedirs(dat, exist_ok=True)
    for k, name in enumerate(NAMES):
        write_matrix(os.path.join(dat, name), args.n1, args.n2, args.seed + k)


if __name__ == "__main__":
    main()
