#!/usr/bin/env python3
"""Listing + parallel batch on two cached trees, against parallel peers.

usage: bench/trees.py BUILD_DIR   (BUILD_DIR configured with -DQUENVALE_BUILD_BENCH=ON)
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

ALGORITHMS = [  # (menu number, coreutils-style tool, hashdeep name, rhash flag)
    ("4", "sha256sum", "sha256", "--sha256"),
    ("13", "b3sum", None, None),
    ("1", "md5sum", "md5", "--md5"),
]
NAMES = {"4": "SHA-256", "13": "BLAKE3", "1": "MD5"}


def contenders(tool, root, number, single, hashdeep, rhash_flag):
    return ([("quenvale batch", [tool, root, number], False)]
            + b.tree_peers(root, single, hashdeep, rhash_flag))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    tool = os.path.abspath(os.path.join(build, "bench", "batch_tool"))
    scratch = b.scratch_dir("quenvale-bench-trees-")
    try:
        small = b.make_small_tree(scratch)
        large = b.make_large_tree(scratch)
        for root in (small, large):
            b.warm(root)
        n = b.nproc()
        print(f"logical processors: {n}")
        copy_s, _ = b.measure(f"find '{large}' -type f -print0 | xargs -0 -P{n} -n 16 cat > /dev/null",
                              shell=True)
        copy_rate = 1024 / copy_s
        print(f"parallel cat of the 256 x 4 MiB tree: {copy_s:.3f} s ({copy_rate:.0f} MiB/s)")
        for number, single, hashdeep, rhash_flag in ALGORITHMS:
            for label, root in (("20,000 files of 4-128 KiB", small), ("256 files of 4 MiB", large)):
                rows = []
                for name, command, shell in contenders(tool, root, number, single, hashdeep, rhash_flag):
                    seconds, peak = b.measure(command, shell=shell)
                    rows.append((name, seconds, peak))
                b.print_table(f"{NAMES[number]}, {label}", rows, "quenvale batch")
                if root == large:
                    one_s, _ = b.measure(["taskset", "-c", "0", tool, root, number], runs=3)
                    single_rate = 1024 / one_s
                    ours = 1024 / rows[0][1]
                    bound = min(n * single_rate, copy_rate)
                    print(f"  one core: {single_rate:.0f} MiB/s; bound min({n} x one core, copy) = "
                          f"{bound:.0f} MiB/s; ours {ours:.0f} MiB/s = {100 * ours / bound:.0f}% "
                          f"(target 85%); peak {rows[0][2] / 1024:.0f} MiB "
                          f"(limit {16 * n + 64} MiB)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
