#!/usr/bin/env python3
"""One big file on every core: the spread engine against its peers.

usage: bench/big_file.py [BUILD_DIR] [--pairs N] [--size-mib N] [--only ROWS]
  BUILD_DIR   configured with -DQUENVALE_BUILD_BENCH=ON and built (default build/bench)
  --pairs     alternating pairs per row (default 11)
  --size-mib  the file's size (default 2048)
  --only      rows to run, comma-separated: blake3, thirteen (default both)

One file of random bytes, read again before every run so that every run
finds it in the page cache. Each row times build/bench/bench/hash_file_tool with
--threads 0 (hash_file_spread, one thread per logical processor offered)
against a peer, in alternating pairs, and gives the ratio of each pair,
median and range:
  blake3    BLAKE3 against `b3sum` (its default threads) and against
            `b3sum --num-threads 1`                           (goal: <= 1.5)
  thirteen  the thirteen algorithms against the same thirteen hashed one
            after another on one core, by the one-thread engine
            (hash_file_tool without --threads)                 (goal: <= 0.25)
The machine's load average and how busy its processors were (all processes,
ours included) are printed beside each row: on a busy machine the figures
mean less.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

ROWS = ("blake3", "thirteen")


def busy_time():
    """(busy, total) jiffies of all processors since boot, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle, iowait
    return sum(fields) - idle, sum(fields)


class Load:
    """The load average when made and when told, and the processors' busy
    share in between, in processors' worth."""

    def __init__(self):
        self.start_average = os.getloadavg()[0]
        self.start_busy = busy_time()

    def describe(self):
        busy, total = busy_time()
        share = (busy - self.start_busy[0]) / max(1, total - self.start_busy[1])
        return (f"load average {self.start_average:.1f} -> {os.getloadavg()[0]:.1f}, "
                f"processors busy {share * b.nproc():.1f} of {b.nproc()}")


def pair(title, path, ours, peer, pairs):
    """One line: both sides' median seconds and the ratio of each pair. The
    file is read again before every run: another program's run may have
    dropped it from the page cache meanwhile."""
    def warm_run(argv):
        def run():
            b.warm(path)
            return b.run_once(argv)
        return run
    load = Load()
    mine, theirs = b.in_pairs(warm_run(ours), warm_run(peer), pairs)
    median, low, high = b.spread([m[0] / t[0] for m, t in zip(mine, theirs)])
    print(f"  {title:<46} {b.spread([m[0] for m in mine])[0]:>7.3f} s "
          f"{b.spread([t[0] for t in theirs])[0]:>8.3f} s   "
          f"{median:.3f} ({low:.3f}-{high:.3f}), {pairs} pairs")
    print(f"  {'':<46} {load.describe()}")
    sys.stdout.flush()


def output(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--size-mib", type=int, default=2048)
    parser.add_argument("--only", default=",".join(ROWS))
    args = parser.parse_args()
    rows = args.only.split(",")
    tool = os.path.join(args.build, "bench", "hash_file_tool")
    if not os.access(tool, os.X_OK):
        sys.exit(f"missing {tool}: build with -DQUENVALE_BUILD_BENCH=ON")
    if "blake3" in rows and not b.have("b3sum"):
        sys.exit("missing b3sum (apt-get install b3sum)")

    scratch = b.scratch_dir("quenvale-big-file-")
    try:
        path = os.path.join(scratch, "big.bin")
        b.write_random_file(path, args.size_mib * b.MiB, 1)
        b.warm(path)
        spread = [tool, "--threads", "0", path]
        print(f"one file of {args.size_mib} MiB in the page cache, {b.nproc()} logical "
              f"processors offered to the spread engine")
        print(f"  {'':<46} {'ours':>9} {'peer':>10}   ratio: median (range)")
        if "blake3" in rows:
            ours = output(spread + ["BLAKE3"]).split()[0]
            if ours != output(["b3sum", "--no-names", path]).strip():
                sys.exit("BLAKE3 digests differ from b3sum's")
            pair("BLAKE3 spread / b3sum", path, spread + ["BLAKE3"], ["b3sum", path], args.pairs)
            pair("BLAKE3 spread / b3sum --num-threads 1", path, spread + ["BLAKE3"],
                 ["b3sum", "--num-threads", "1", path], args.pairs)
        if "thirteen" in rows:
            one = [tool, path, "all"]
            if output(spread + ["all"]) != output(one):
                sys.exit("the spread engine's digests differ from the one-thread engine's")
            pair("thirteen spread / thirteen on one core", path, spread + ["all"], one, args.pairs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
