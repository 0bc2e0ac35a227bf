#!/usr/bin/env python3
"""The whole program against the floors and peers of its many-small-files
targets, each as a ratio measured in this run, and a table of all of them.

usage: bench/targets.py BUILD_DIR [--pairs N] [--memory-runs N] [--only NAME,...]
  BUILD_DIR   configured with -DCMAKE_BUILD_TYPE=Release -DQUENVALE_BUILD_BENCH=ON, built
  --pairs     timed pairs per target (default 11; 3 makes a quick run)
  --memory-runs  runs per memory figure (default 3; peak memory hardly varies)
  --only      some of: listing, small, large, writing, busy, cold, scale, memory

The machine is shared and noisy, so every figure is a ratio against a peer run
in the same pair, contender and peer in turn (the order swapped every pair),
given as the median and the range over the pairs. Peak memory (largest
resident set, from GNU time) stands beside every figure of the tree runs.
Trees are in the page cache unless a target says cold.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

MiB = b.MiB
TARGETS = ["listing", "small", "large", "writing", "busy", "cold", "scale", "memory"]
PEER_TOOLS = {"4": "openssl dgst -sha256", "13": "b3sum --num-threads 1", "1": "md5sum"}
NAMES = {"4": "SHA-256", "13": "BLAKE3", "1": "MD5"}


class Bench:
    def __init__(self, build, scratch, pairs, memory_runs):
        self.program = os.path.abspath(os.path.join(build, "quenvale"))
        self.batch_tool = os.path.abspath(os.path.join(build, "bench", "batch_tool"))
        self.store_bench = os.path.abspath(os.path.join(build, "bench", "store_bench"))
        for tool in (self.program, self.batch_tool, self.store_bench):
            if not os.access(tool, os.X_OK):
                sys.exit(f"missing {tool}: configure with -DQUENVALE_BUILD_BENCH=ON and build")
        self.scratch = scratch
        self.out = os.path.join(scratch, "out")
        tmp = os.path.join(scratch, "tmp")  # the temporary store's own directory
        os.makedirs(self.out)
        os.makedirs(tmp)
        self.env = dict(os.environ, TMPDIR=tmp)
        self.pairs = pairs
        self.memory_runs = memory_runs
        self.n = b.nproc()
        self.table = []

    # ---- running ----

    def clear_out(self):
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))

    def program_run(self, mode, path, algorithms, store=""):
        """A callable that runs the whole program once: (seconds, peak KiB)."""
        answers = b.program_answers(mode, path, algorithms, self.out, store)

        def run():
            self.clear_out()
            return b.run_once([self.program], stdin=answers, env=self.env)
        return run

    def check_program(self, mode, path, algorithms, store=""):
        """One run with its output read: the store asked for must be the store used."""
        self.clear_out()
        answers = b.program_answers(mode, path, algorithms, self.out, store)
        done = subprocess.run([self.program], input=answers, env=self.env,
                              capture_output=True, check=True)
        if "Será utilizada a memória RAM" in done.stdout.decode(errors="replace"):
            sys.exit("the temporary store fell back to memory; the memory figures would be wrong")

    def finished_bytes(self):
        return sum(os.path.getsize(p) for p in glob.glob(os.path.join(self.out, "checksum_*")))

    @staticmethod
    def shell_run(command):
        return lambda: b.run_once(command, shell=True)

    def in_pairs(self, contender, peer, pairs=None):
        """The samples of each side, (seconds, peak KiB) for a plain run."""
        return b.in_pairs(contender, peer, pairs or self.pairs)

    # ---- reporting ----

    def report(self, target, ratios, limit, unit="x"):
        median, low, high = b.spread(ratios)
        verdict = "pass" if median <= limit else "FAIL"
        if unit == "x":
            measured = f"{median:.2f} ({low:.2f}-{high:.2f})"
            limit_text = f"<= {limit:.2f}"
        elif unit == ">=":
            verdict = "pass" if median >= limit else "FAIL"
            measured = f"{100 * median:.0f}% ({100 * low:.0f}-{100 * high:.0f}%)"
            limit_text = f">= {100 * limit:.0f}%"
        else:
            measured = f"{median:.1f} ({low:.1f}-{high:.1f}) MiB"
            limit_text = f"<= {limit:.1f} MiB"
        print(f"  => {measured}, limit {limit_text}, {len(ratios)} samples: {verdict}")
        self.table.append((target, measured, limit_text, len(ratios), verdict))
        sys.stdout.flush()

    @staticmethod
    def side(name, samples):
        seconds, _, _ = b.spread([s for s, _ in samples])
        peak = max(p for _, p in samples) / 1024
        print(f"  {name:<58} {seconds:8.3f} s  peak {peak:7.1f} MiB")

    def ratio_target(self, target, title, contender, peer, peer_name, limit,
                     name="quenvale (whole program)"):
        print(f"\n{title}")
        ours, theirs = self.in_pairs(contender, peer)
        self.side(name, ours)
        self.side(peer_name, theirs)
        self.report(target, [o[0] / t[0] for o, t in zip(ours, theirs)], limit)

    def print_table(self):
        """The table of every target; True when one of them failed."""
        print(f"\n{'target':<62} {'measured: median (range)':<28} {'limit':<14} {'n':>3}  result")
        for target, measured, limit, count, verdict in self.table:
            print(f"{target:<62} {measured:<28} {limit:<14} {count:>3}  {verdict}")
        return any(verdict == "FAIL" for *_, verdict in self.table)

    # ---- the targets ----

    def listing(self, empty20k):
        # The listing alone, in a process of its own (batch_tool --list prints
        # the list, as the peer does), not a whole run: that one also opens,
        # hashes and writes every file (the scale target times it).
        ours = [self.batch_tool, "--list", empty20k]
        peer = f"find -L '{empty20k}' -type f | sort"
        self.ratio_target("listing 20,000 empty files: list_input_files / find -L | sort",
                          "The listing alone, 20,000 empty files in 200 directories, recursive",
                          lambda: b.run_once(ours), self.shell_run(peer),
                          "find -L DIR -type f | sort", 1.5, name="batch_tool --list DIR")

    def xargs_peer(self, root, tool, per_process):
        return (f"find '{root}' -type f -print0 | xargs -0 -P{self.n} -n{per_process} {tool} "
                "> /dev/null")

    def tree_targets(self, root, label, numbers, per_process, limit):
        for number in numbers:
            tool = PEER_TOOLS[number]
            self.ratio_target(f"{label}, {NAMES[number]}: program / xargs {tool.split()[0]}",
                              f"{label}, {NAMES[number]}, recursive",
                              self.program_run("3", root, [number]),
                              self.shell_run(self.xargs_peer(root, tool, per_process)),
                              f"find | xargs -P{self.n} -n{per_process} {tool}", limit)

    def writing(self, records=20000):
        # In-process times of the store alone (store_bench), each store in turn
        # with the floor: the same records formatted into the bytes of both
        # files, then one write per file. Both sides make the records and
        # format them; the ratio is what the store adds to that.
        where = os.path.join(self.scratch, "store")
        os.makedirs(where, exist_ok=True)

        def variant(name):
            def run():
                done = subprocess.run([self.store_bench, name, str(records), where], env=self.env,
                                      capture_output=True, check=True, text=True)
                for leftover in os.listdir(where):
                    os.remove(os.path.join(where, leftover))
                seconds, kib = done.stdout.split()
                return float(seconds), int(kib)
            return run

        for store, label in (("ram", "memory store"), ("temp", "temporary-file store")):
            print(f"\nWriting phase, {records:,} records, both files, {label}")
            ours, floor = self.in_pairs(variant(store), variant("limit"))
            self.side(f"{label}: add_record x {records:,} + finish", ours)
            self.side("floor: format the same records, one write per file", floor)
            self.report(f"writing {records // 1000}k records, {label} / format + one write",
                        [o[0] / f[0] for o, f in zip(ours, floor)], 2.0)

    def busy(self, small):
        # The batch alone, timed inside batch_tool from the scheduler's count
        # of each thread: busy = time running / (wall time x threads), which is
        # what the verdict takes. Beside it: the same with the time ready but
        # waiting for a processor counted as busy (on a shared machine other
        # programs take the processors, but a worker that waits gets no work
        # done, so that figure flatters), the least busy thread, and as a check
        # from the other side the work the batch holds (its time on one
        # processor) over (wall x threads), which ignores the cost of sharing
        # memory and caches, so it reads low.
        for number in ("4", "13"):
            print(f"\nWorkers busy over the batch, 20,000 files of 4-128 KiB, {NAMES[number]} "
                  f"(load average {os.getloadavg()[0]:.1f}: the busier the machine, the more of the "
                  "wall time is waiting for a processor)")
            parallel = [self.batch_tool, "--busy", small, number]

            def run(argv):
                done = subprocess.run(argv, capture_output=True, check=True, text=True)
                wall, running, ready, threads, least = done.stdout.split()
                return float(wall), float(running), float(ready), int(threads), float(least)

            running_share, with_ready, least, lower = [], [], [], []
            run(parallel)
            for _ in range(self.pairs):
                wall, running, ready, threads, slowest = run(parallel)
                one_core = run(["taskset", "-c", "0"] + parallel)[0]
                running_share.append(running / (wall * threads))
                with_ready.append((running + ready) / (wall * threads))
                least.append(slowest)
                lower.append(one_core / (wall * threads))
            for label, values in (("running or ready (not judged)", with_ready),
                                  ("least busy thread, running or ready", least),
                                  ("one-processor work / (wall x threads)", lower)):
                median, low, high = b.spread(values)
                print(f"  {label:<40} {100 * median:4.0f}% ({100 * low:.0f}-{100 * high:.0f}%)")
            self.report(f"workers busy, 20k files, {NAMES[number]} (time running)", running_share,
                        0.90, unit=">=")

    def cold(self, big):
        dd = ["dd", f"if={big}", "of=/dev/null", "bs=16M"]
        for number in ("4", "13"):
            print(f"\nCold 1 GiB file, {NAMES[number]}: cold program / max(cold dd bs=16M, warm program)")
            program = self.program_run("1", big, [number])

            def cold_program():
                b.evict(big)
                return program()

            def floor():
                b.evict(big)
                read = b.run_once(dd)
                b.warm(big)
                warm = program()
                return max(read, warm), read, warm

            ours, floors = self.in_pairs(cold_program, floor)
            self.side("quenvale cold", ours)
            self.side("dd bs=16M cold", [f[1] for f in floors])
            self.side("quenvale warm", [f[2] for f in floors])
            self.report(f"cold 1 GiB, {NAMES[number]}: program / max(dd, warm)",
                        [o[0] / f[0][0] for o, f in zip(ours, floors)], 1.1)

    def scale(self, empty20k, empty200k):
        print("\nScale, SHA-256, recursive: time per file, 200,000 empty files in 2,000 directories "
              "over 20,000 in 200")
        ours, theirs = self.in_pairs(self.program_run("3", empty200k, ["4"]),
                                     self.program_run("3", empty20k, ["4"]))
        self.side("200,000 empty files", ours)
        self.side("20,000 empty files", theirs)
        self.report("scale: per file, 200k empty / 20k empty",
                    [(o[0] / 200000) / (t[0] / 20000) for o, t in zip(ours, theirs)], 1.2)

    def memory(self, empty200k):
        cases = [("temporary-file store, SHA-256", ["4"], "2", 80, False),
                 ("memory store, SHA-256", ["4"], "", 80, True),
                 ("memory store, all thirteen", ["14", b.ALL_NUMBERS], "", 100, True)]
        for label, algorithms, store, base, plus_files in cases:
            print(f"\nPeak memory, 200,000 empty files, {label}")
            self.check_program("3", empty200k, algorithms, store)
            files_mib = self.finished_bytes() / MiB
            run = self.program_run("3", empty200k, algorithms, store)
            samples = [run() for _ in range(self.memory_runs)]
            self.side("quenvale (whole program)", samples)
            limit = base + (files_mib if plus_files else 0)
            extra = f" + {files_mib:.1f} MiB of finished files" if plus_files else ""
            print(f"  limit {base} MiB{extra}")
            self.report(f"peak RSS, 200k empty, {label}", [p / 1024 for _, p in samples], limit,
                        unit="MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--memory-runs", type=int, default=3)
    parser.add_argument("--only", default=",".join(TARGETS))
    args = parser.parse_args()
    chosen = args.only.split(",")
    unknown = set(chosen) - set(TARGETS)
    if unknown:
        sys.exit(f"unknown targets: {', '.join(sorted(unknown))}")
    for tool in ("openssl", "b3sum", "md5sum", "dd", "taskset", "/usr/bin/time"):
        if not b.have(tool):
            sys.exit(f"missing {tool}")

    scratch = b.scratch_dir("quenvale-bench-targets-")
    try:
        bench = Bench(args.build, scratch, args.pairs, args.memory_runs)
        data = os.path.join(scratch, "data")
        os.makedirs(data)
        print(f"logical processors: {bench.n}; {args.pairs} pairs per target; "
              f"load average {os.getloadavg()[0]:.1f}; building fixtures")
        need = set(chosen)
        empty20k = (b.make_empty_tree(scratch, "empty20k", 20000, 200)
                    if need & {"listing", "scale"} else None)
        empty200k = (b.make_empty_tree(scratch, "empty200k", 200000, 2000)
                     if need & {"scale", "memory"} else None)
        small = b.make_small_tree(scratch) if need & {"small", "busy"} else None
        large = b.make_large_tree(scratch) if "large" in need else None
        big = b.make_big_file(data) if "cold" in need else None
        for path in (empty20k, empty200k, small, large):
            if path:
                b.warm(path)

        if "listing" in need:
            bench.listing(empty20k)
        if "small" in need:
            bench.tree_targets(small, "20,000 files of 4-128 KiB", ["4", "13", "1"], 64, 0.45)
        if "large" in need:
            bench.tree_targets(large, "256 files of 4 MiB", ["4", "13"], 4, 0.6)
        if "writing" in need:
            bench.writing()
        if "busy" in need:
            bench.busy(small)
        if "cold" in need:
            bench.cold(big)
        if "scale" in need:
            bench.scale(empty20k, empty200k)
        if "memory" in need:
            bench.memory(empty200k)
        failed = bench.print_table()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        sys.exit("some targets FAILED")


if __name__ == "__main__":
    main()
