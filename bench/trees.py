#!/usr/bin/env python3
"""Listing + parallel batch on two cached trees, against parallel peers.

usage: bench/trees.py [BUILD_DIR] [--rounds N]
  BUILD_DIR  configured with -DQUENVALE_BUILD_BENCH=ON (default build/bench)
  --rounds   rounds of one run per contender, in turn (default 5)

Ratios are per round against the batch of the same round: median and range.
"""

import argparse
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

OURS = "quenvale batch"
ONE_CORE = "one core: taskset -c 0 quenvale batch"
COPY = "parallel cat (the copy rate)"


def contenders(tool, root, number, single, hashdeep, rhash_flag):
    return ([(OURS, [tool, root, number], None, False)]
            + [(name, command, None, shell)
               for name, command, shell in b.tree_peers(root, single, hashdeep, rhash_flag)])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "bench", "batch_tool"))
    scratch = b.scratch_dir("quenvale-bench-trees-")
    try:
        small = b.make_small_tree(scratch)
        large = b.make_large_tree(scratch)
        for root in (small, large):
            b.warm(root)
        n = b.nproc()
        print(f"logical processors: {n}")
        copy = (COPY, f"find '{large}' -type f -print0 | xargs -0 -P{n} -n 16 cat > /dev/null",
                None, True)
        for number, single, hashdeep, rhash_flag in ALGORITHMS:
            for label, root in (("20,000 files of 4-128 KiB", small), ("256 files of 4 MiB", large)):
                runs = contenders(tool, root, number, single, hashdeep, rhash_flag)
                if root == large:
                    # The batch's bound, min(n x its rate on one core, the copy
                    # rate), timed in the same rounds: one share of it per round.
                    runs += [(ONE_CORE, ["taskset", "-c", "0", tool, root, number], None, False),
                             copy]
                samples = b.rounds_in_turn(runs, args.rounds)
                b.print_rounds(f"{NAMES[number]}, {label}", samples, OURS)
                if root == large:
                    share_of_bound(samples, n)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def share_of_bound(samples, n):
    """Our rate over min(n x one-core rate, copy rate), round by round (the
    tree's 1,024 MiB over each run's time)."""
    shares = []
    for (ours, _), (single, _), (copied, _) in zip(samples[OURS], samples[ONE_CORE],
                                                   samples[COPY]):
        bound = min(n * 1024 / single, 1024 / copied)
        shares.append((1024 / ours) / bound)
    median, low, high = b.spread(shares)
    peak = max(p for _, p in samples[OURS]) / 1024
    print(f"  ours / min({n} x one core, copy): {100 * median:.0f}% ({100 * low:.0f}-{100 * high:.0f}%) "
          f"(target 85%); peak {peak:.0f} MiB (limit {16 * n + 64} MiB)")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
