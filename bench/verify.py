#!/usr/bin/env python3
"""Checking a tree against its list, against Quenvale hashing the same tree.

usage: bench/verify.py [BUILD_DIR] [--pairs N] [--memory-files N]
  BUILD_DIR       holds quenvale and quenvale-verificar (default build/release)
  --pairs         alternating pairs per workload (default 11)
  --memory-files  empty files of the peak-memory tree (default 200,000)

On the 20,000-file tree and on 256 x 4 MiB, with SHA-256 and with BLAKE3:
Quenvale's whole run (its dialogue from standard input, the checksum files
written) and quenvale-verificar on the list that run wrote, in alternating
pairs; the ratio of each pair, median and range (goal: at most 1.1). Then the
peak resident set of both on a tree of empty files (goal: at most 1.5). The
machine's load is printed before and after: the figures mean little on a
busy machine.
"""

import argparse
import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

ALGORITHMS = [("4", "SHA-256"), ("13", "BLAKE3")]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def quenvale_run(program, tree, number, output):
    """Quenvale hashing `tree` recursively (relative paths) into `output`."""
    answers = b.program_answers("3", tree, [number], output)

    def run():
        for name in glob.glob(os.path.join(output, "checksum_*")):
            os.remove(name)
        return b.run_once([program], stdin=answers)
    return run


def make_list(program, tree, number, directory):
    """The text list Quenvale writes for `tree`, moved into `directory`."""
    output = os.path.join(directory, "out")
    os.makedirs(output, exist_ok=True)
    quenvale_run(program, tree, number, output)()
    [text] = glob.glob(os.path.join(output, "checksum_*.txt"))
    listed = os.path.join(directory, "lista.txt")  # a .txt with no CSV beside it
    shutil.move(text, listed)
    shutil.rmtree(output)
    return listed


def check_run(verifier, listed, tree):
    def run():
        for name in glob.glob(os.path.join(os.path.dirname(listed), "verificacao_*")):
            os.remove(name)
        return b.run_once([verifier, listed, tree])
    return run


def ratio_line(title, ours, theirs):
    ratios = [o[0] / t[0] for o, t in zip(ours, theirs)]
    median, low, high = b.spread(ratios)
    q = b.spread([t[0] for t in theirs])[0]
    v = b.spread([o[0] for o in ours])[0]
    print(f"{title}: quenvale {q:.3f} s, verificar {v:.3f} s, "
          f"ratio {median:.3f} ({low:.3f}-{high:.3f}) over {len(ratios)} pairs")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--memory-files", type=int, default=200000)
    args = parser.parse_args()
    quenvale = os.path.abspath(os.path.join(args.build, "quenvale"))
    verifier = os.path.abspath(os.path.join(args.build, "quenvale-verificar"))
    scratch = b.scratch_dir("quenvale-bench-verify-")
    try:
        print(f"logical processors: {b.nproc()}, load average at the start: {load()}")
        trees = [("20,000 files of 4-128 KiB", b.make_small_tree(scratch)),
                 ("256 files of 4 MiB", b.make_large_tree(scratch))]
        for label, tree in trees:
            b.warm(tree)
            for number, name in ALGORITHMS:
                work = os.path.join(scratch, f"work-{os.path.basename(tree)}-{number}")
                os.makedirs(work)
                listed = make_list(quenvale, tree, number, work)
                output = os.path.join(work, "out")
                os.makedirs(output)
                ours, theirs = b.in_pairs(check_run(verifier, listed, tree),
                                          quenvale_run(quenvale, tree, number, output), args.pairs)
                ratio_line(f"{name}, {label}", ours, theirs)
        empty = b.make_empty_tree(scratch, "empty", args.memory_files, 2000)
        work = os.path.join(scratch, "work-empty")
        os.makedirs(work)
        listed = make_list(quenvale, empty, "4", work)
        output = os.path.join(work, "out")
        os.makedirs(output)
        ours, theirs = b.in_pairs(check_run(verifier, listed, empty),
                                  quenvale_run(quenvale, empty, "4", output), 3)
        peak_ours = max(p for _, p in ours)
        peak_theirs = max(p for _, p in theirs)
        print(f"peak memory, {args.memory_files:,} empty files, SHA-256: quenvale "
              f"{peak_theirs / 1024:.1f} MiB, verificar {peak_ours / 1024:.1f} MiB, "
              f"ratio {peak_ours / peak_theirs:.2f}")
        ratio_line(f"SHA-256, {args.memory_files:,} empty files", ours, theirs)
        print(f"load average at the end: {load()}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
