#!/usr/bin/env python3
"""The whole program, fed its answers on standard input, against its own library
paths and against peers, on generated fixtures in the page cache.

usage: bench/program.py BUILD_DIR   (BUILD_DIR configured with -DQUENVALE_BUILD_BENCH=ON)
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

RHASH_SHARED = ["--md5", "--sha1", "--sha224", "--sha256", "--sha384", "--sha512",
                "--sha3-224", "--sha3-256", "--sha3-384", "--sha3-512", "--blake2b", "--blake2s"]


def run_workload(title, program_row, library_row, peers, runs=5):
    # The program and its library path take turns run by run, so that a slow
    # spell of this shared machine falls on both alike.
    pair = [(name, command, stdin) for name, command, stdin, _ in (program_row, library_row)]
    rows = list(b.measure_alternating(pair, runs=runs))
    for name, command, stdin, shell in peers:
        seconds, peak = b.measure(command, stdin=stdin, shell=shell, runs=runs)
        rows.append((name, seconds, peak))
    b.print_table(title, rows, "quenvale (whole program)")
    overhead = rows[0][1] / rows[1][1] - 1
    print(f"  program over its library path: {100 * overhead:+.1f}% (target at most +2%)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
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
        print(f"logical processors: {n}; medians of 5 runs (2 for all thirteen), after one warm-up run; "
              "peak = largest resident set of the process tree")

        run_workload(
            "SHA-256 of one 1 GiB file",
            ("quenvale (whole program)", [program], b.program_answers("1", big, ["4"], out), False),
            ("library: hash_file", [file_tool, big, "sha-256"], None, False),
            [("sha256sum", ["sha256sum", big], None, False),
             ("openssl dgst -sha256", ["openssl", "dgst", "-sha256", big], None, False)])

        run_workload(
            "All thirteen algorithms of one 1 GiB file",
            ("quenvale (whole program)", [program],
             b.program_answers("1", big, ["14", b.ALL_NUMBERS], out), False),
            ("library: hash_file", [file_tool, big, "all"], None, False),
            [("rhash (the twelve it shares)", ["rhash"] + RHASH_SHARED + [big], None, False)],
            runs=2)

        for label, root in (("20,000 files of 4-128 KiB", small), ("256 files of 4 MiB", large)):
            run_workload(
                f"SHA-256 of {label}, recursive",
                ("quenvale (whole program)", [program], b.program_answers("3", root, ["4"], out), False),
                ("library: list + batch", [batch_tool, root, "4"], None, False),
                [(name, command, None, shell)
                 for name, command, shell in b.tree_peers(root, "sha256sum", "sha256", "--sha256")])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
