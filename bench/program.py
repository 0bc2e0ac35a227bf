#!/usr/bin/env python3
"""The whole program, fed its answers on standard input, against its own library
paths and against peers, on generated fixtures in the page cache.

usage: bench/program.py [BUILD_DIR] [--rounds N]
  BUILD_DIR  configured with -DQUENVALE_BUILD_BENCH=ON (default build/bench)
  --rounds   rounds of one run per contender, in turn (default 7; fewer make the
             medians mean little)
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

RHASH_SHARED = ["--md5", "--sha1", "--sha224", "--sha256", "--sha384", "--sha512",
                "--sha3-224", "--sha3-256", "--sha3-384", "--sha3-512", "--blake2b", "--blake2s"]


PROGRAM = "quenvale (whole program)"


def run_workload(title, program_row, library_row, peers, rounds):
    """Every contender, the program, its library path and the peers, runs once
    per round, in turn; ratios are per round against the program's run."""
    samples = b.rounds_in_turn([program_row, library_row] + peers, rounds)
    b.print_rounds(title, samples, PROGRAM)
    ratio, low, high = b.round_ratios(samples, PROGRAM, library_row[0])
    print(f"  program over its library path: {100 * (ratio - 1):+.1f}% "
          f"({100 * (low - 1):+.1f}% to {100 * (high - 1):+.1f}%; target at most +2%)")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    build = args.build
    program = os.path.abspath(os.path.join(build, "quenvale"))
    file_tool = os.path.abspath(os.path.join(build, "bench", "hash_file_tool"))
    batch_tool = os.path.abspath(os.path.join(build, "bench", "batch_tool"))
    n = b.nproc()
    scratch = b.scratch_dir("quenvale-bench-program-")
    try:
        out = os.path.join(scratch, "out")
        os.makedirs(out)
        data = os.path.join(scratch, "data")
        os.makedirs(data)
        big = b.make_big_file(data)
        small = b.make_small_tree(scratch)
        large = b.make_large_tree(scratch)
        for path in (big, small, large):
            b.warm(path)
        print(f"logical processors: {n}; {args.rounds} rounds per workload, after one warm-up "
              "run each; peak = largest resident set of the process tree")

        run_workload(
            "SHA-256 of one 1 GiB file",
            (PROGRAM, [program], b.program_answers("1", big, ["4"], out), False),
            ("library: hash_file", [file_tool, big, "sha-256"], None, False),
            [("sha256sum", ["sha256sum", big], None, False),
             ("openssl dgst -sha256", ["openssl", "dgst", "-sha256", big], None, False)],
            args.rounds)

        run_workload(
            "All thirteen algorithms of one 1 GiB file",
            (PROGRAM, [program],
             b.program_answers("1", big, ["14", b.ALL_NUMBERS], out), False),
            ("library: hash_file", [file_tool, big, "all"], None, False),
            [("rhash (the twelve it shares)", ["rhash"] + RHASH_SHARED + [big], None, False)],
            args.rounds)

        for label, root in (("20,000 files of 4-128 KiB", small), ("256 files of 4 MiB", large)):
            run_workload(
                f"SHA-256 of {label}, recursive",
                (PROGRAM, [program], b.program_answers("3", root, ["4"], out), False),
                ("library: list + batch", [batch_tool, root, "4"], None, False),
                [(name, command, None, shell)
                 for name, command, shell in b.tree_peers(root, "sha256sum", "sha256", "--sha256")],
                args.rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
