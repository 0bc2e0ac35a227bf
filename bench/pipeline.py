#!/usr/bin/env python3
"""The whole program on trees against the floor of its work: the bare hashing
of a ready list of the same files (bare_hash), and the listing against the
hashing beside it.

usage: bench/pipeline.py BUILD_DIR [--baseline BUILD_DIR|COMMIT] [--pairs N] [--only NAME,...]
  BUILD_DIR   configured with -DCMAKE_BUILD_TYPE=Release -DQUENVALE_BUILD_BENCH=ON, built
  --baseline  the program of an earlier design: a build directory, or a commit
              of this repository, which the script builds (Release, in its
              scratch folder) before timing. Every tree run is also timed
              against it, pair by pair ("nothing slower than before", limit
              1.03 for the noise of a shared machine), and so is the processor
              time of the runs on empty trees (limit 1.05)
  --pairs     timed pairs per figure (default 11)
  --only      some of: small, large, empty, scale, listing, cold, queue

Every figure the batch of many small files is held to, the design before
hashing went beside the listing (commit be30183) beside this one, cold trees
included (root: the page cache is dropped before every cold run):

  bench/pipeline.py build/bench --baseline be30183 --pairs 15 --only small,large,empty,scale,cold

The script exits with status 1 when a figure with a limit fails it.

The floor: bare_hash is given the paths in the program's own order (made by
this script before any timing, NUL-separated in a file), hashes them with one
thread per logical processor and writes the digests to a table in memory. Its
run leaves out exactly what the program adds: the listing, the dialogue, the
display paths, the records and the writing. Both sides are timed from outside
as whole processes (start, threads, exit alike), contender and floor in turn,
the order swapped every pair; each figure is the median ratio and its range,
with the peak resident set (GNU time) beside every time. Trees are in the page
cache, except the cold one, whose caches are dropped before every run
(root only: echo 3 > /proc/sys/vm/drop_caches; otherwise each file's pages are
dropped, which leaves the directories and inodes cached, and it says so).

queue: bare_hash alone on the cold tree with one thread per logical processor,
with 64 threads, and with extra threads that only ask for the next files to be
read ahead; says whether a deeper queue of reads pays on this machine.

listing: whether hashing beside the listing slows it, two ways.
  1. listing_probe times the library's recursive listing on its own thread,
     alone and while the tree is hashed beside it: by a batch, by one
     thread per logical processor, by one fewer, and by one per processor that
     lower their own priority; prints the ratios and the time the listing
     thread waited for a processor.
  2. The whole program's own listing: the span from its first to its last
     directory read (getdents64, recorded by perf's system-call tracepoints, or
     strace when perf cannot) on the 20,000-file tree against the same span on
     an empty twin of it (the same directories and names, every file empty),
     where the hashing beside the listing costs next to nothing. While the
     listing runs alone, as it does when it ends before the hashing starts,
     the ratio is 1; a pipeline that slows its listing shows it here.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

NAMES = {"4": "SHA-256", "13": "BLAKE3", "1": "MD5"}
BARE_NAMES = {"4": "SHA256", "13": "BLAKE3", "1": "MD5"}
TARGETS = ["small", "large", "empty", "scale", "listing", "cold", "queue"]
BASELINE_LIMIT = 1.03
DROP_CACHES = "/proc/sys/vm/drop_caches"


def program_order(root):
    """The files of `root` in the program's order: each directory's files
    sorted by lower-cased path, then its subdirectories, sorted the same way,
    walked depth-first. The fixtures' names are ASCII, whose lower-casing is
    the program's."""
    files = []
    pending = [root]
    while pending:
        directory = pending.pop()
        here, below = [], []
        with os.scandir(directory) as entries:
            for entry in entries:
                (below if entry.is_dir() else here).append(entry.path)
        files += sorted(here, key=str.lower)
        pending += sorted(below, key=str.lower, reverse=True)
    return files


def make_empty_twin(root, twin):
    """`twin`: the directories and file names of `root`, every file empty."""
    for directory, subdirectories, files in os.walk(root):
        target = os.path.join(twin, os.path.relpath(directory, root))
        os.makedirs(target, exist_ok=True)
        for name in files:
            os.close(os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT, 0o644))
    return twin


class Caches:
    """Drops the page cache before a cold run: all of it as root, else every
    file of the tree (data pages only)."""

    def __init__(self):
        self.whole = os.access(DROP_CACHES, os.W_OK)
        if self.whole:
            try:
                self.drop_all()
            except OSError:
                self.whole = False

    @staticmethod
    def drop_all():
        os.sync()
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")

    def drop(self, files):
        if self.whole:
            self.drop_all()
        else:
            for path in files:
                b.evict(path)

    def describe(self):
        return ("page cache, dentries and inodes dropped before each run"
                if self.whole else
                "NOT root: only each file's data pages dropped (directories and inodes stay "
                "cached), so the cold figures understate the cost of a cold tree")


def build_baseline(commit, scratch):
    """The program of `commit`, built in `scratch`: its path."""
    source = os.path.join(scratch, "baseline-source")
    build = os.path.join(scratch, "baseline-build")
    os.makedirs(source)
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    archive = subprocess.run(["git", "-C", repository, "archive", commit], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    jobs = os.environ.get("QUENVALE_JOBS", "4")
    print(f"building the baseline program of {commit} ({jobs} jobs)")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DQUENVALE_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "quenvale"], check=True,
                   stdout=subprocess.DEVNULL)
    return build


class Bench:
    def __init__(self, build, baseline, scratch, pairs):
        def tool(directory, *parts):
            path = os.path.abspath(os.path.join(directory, *parts))
            if not os.access(path, os.X_OK):
                sys.exit(f"missing {path}: configure with -DQUENVALE_BUILD_BENCH=ON and build")
            return path
        self.program = tool(build, "quenvale")
        self.bare = tool(build, "bench", "bare_hash")
        self.probe = tool(build, "bench", "listing_probe")
        self.baseline = tool(baseline, "quenvale") if baseline else None
        self.scratch = scratch
        self.out = os.path.join(scratch, "out")
        os.makedirs(self.out)
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        self.env = dict(os.environ, TMPDIR=tmp)
        self.pairs = pairs
        self.caches = Caches()
        self.lists = {}
        self.table = []

    # ---- contenders: each a callable that runs once and returns (seconds, peak KiB) ----

    def clear_out(self):
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))

    def program_run(self, root, number, program=None):
        answers = b.program_answers("3", root, [number], self.out)
        argv = [program or self.program]

        def run():
            self.clear_out()
            return b.run_once(argv, stdin=answers, env=self.env)
        return run

    def list_file(self, root):
        """The NUL-separated list of the tree's files in the program's order."""
        if root not in self.lists:
            path = os.path.join(self.scratch, f"list-{len(self.lists)}")
            files = program_order(root)
            with open(path, "wb") as f:
                f.write(b"".join(os.fsencode(p) + b"\0" for p in files))
            self.lists[root] = (path, files)
        return self.lists[root][0]

    def bare_argv(self, root, number, *flags):
        return [self.bare, *flags, BARE_NAMES[number], self.list_file(root)]

    def bare_run(self, root, number, *flags):
        argv = self.bare_argv(root, number, *flags)
        return lambda: b.run_once(argv)

    def cold(self, root, run):
        files = self.lists[root][1] if root in self.lists else program_order(root)

        def cold_run():
            self.caches.drop(files)
            return run()
        return cold_run

    # ---- checks ----

    def check_same_digests(self, root, number):
        """The floor must hash what the program hashes: the xor of every digest
        of the program's checksum file against the floor's."""
        self.clear_out()
        subprocess.run([self.program], input=b.program_answers("3", root, [number], self.out),
                       env=self.env, capture_output=True, check=True)
        text = next(n for n in os.listdir(self.out) if n.endswith(".txt"))
        folded = None
        count = 0
        with open(os.path.join(self.out, text), encoding="utf-8") as f:
            for line in f:
                digest = bytes.fromhex(line.split(" ", 1)[0])
                folded = digest if folded is None else bytes(x ^ y for x, y in zip(folded, digest))
                count += 1
        done = subprocess.run(self.bare_argv(root, number), capture_output=True, check=True,
                              text=True)
        files, bare_folded, _ = done.stdout.split()
        if int(files) != count or bare_folded != folded.hex():
            sys.exit(f"bare_hash and the program disagree on {root}: {files} {bare_folded} "
                     f"against {count} {folded.hex()}")

    # ---- pairs and reporting ----

    def in_pairs(self, contender, peer):
        return b.in_pairs(contender, peer, self.pairs)

    @staticmethod
    def side(name, samples):
        median, low, high = b.spread([s for s, _ in samples])
        peak = max(p for _, p in samples) / 1024
        print(f"  {name:<52} {median:8.3f} s ({low:.3f}-{high:.3f})  peak {peak:7.1f} MiB")

    def report(self, figure, ratios, limit=None, median=None):
        """`median`: the figure itself, where it is not the median of `ratios`."""
        middle, low, high = b.spread(ratios)
        median = middle if median is None else median
        verdict = "-" if limit is None else ("pass" if median <= limit else "FAIL")
        limit_text = "-" if limit is None else f"<= {limit:.2f}"
        measured = f"{median:.3f} ({low:.3f}-{high:.3f})"
        print(f"  => {measured}, limit {limit_text}, {len(ratios)} pairs: {verdict}")
        self.table.append((figure, measured, limit_text, len(ratios), verdict))
        sys.stdout.flush()

    def compare(self, figure, title, contender, contender_name, peer, peer_name, limit=None):
        """Times the two in pairs and reports the wall-time ratio; the samples."""
        print(f"\n{title} (load average {os.getloadavg()[0]:.1f})")
        ours, theirs = self.in_pairs(contender, peer)
        self.side(contender_name, ours)
        self.side(peer_name, theirs)
        self.report(figure, [o[0] / t[0] for o, t in zip(ours, theirs)], limit)
        return ours, theirs

    def against_baseline(self, label, root, number, cold=False, cpu_limit=None,
                         slowest_limit=None):
        """This build against the baseline program on the same tree. With
        `cpu_limit`, the processor time (user + system) per pair too; with
        `slowest_limit`, every run of this build against the baseline's median
        (at most `slowest_limit` times it) and the two medians (at most 1)."""
        old, program = (self.program_run(root, number, self.baseline),
                        self.program_run(root, number))
        if cold:
            old, program = self.cold(root, old), self.cold(root, program)
        name = NAMES[number]
        ours, theirs = self.compare(f"{label}, {name}: program / baseline program",
                                    f"{label}, {name}, against the baseline build", program,
                                    "quenvale (this build)", old, "quenvale (baseline build)",
                                    BASELINE_LIMIT)
        if cpu_limit is not None:
            cpu = [o.cpu / t.cpu for o, t in zip(ours, theirs)]
            print(f"  processor time (user + system): this build "
                  f"{b.spread([o.cpu for o in ours])[0]:.3f} s, baseline "
                  f"{b.spread([t.cpu for t in theirs])[0]:.3f} s (medians)")
            self.report(f"{label}, {name}: processor time / baseline's", cpu, cpu_limit)
        if slowest_limit is not None:
            old_median = b.spread([t[0] for t in theirs])[0]
            walls = [o[0] / old_median for o in ours]
            self.report(f"{label}, {name}: each run / baseline's median wall", walls,
                        slowest_limit, median=max(walls))
            self.report(f"{label}, {name}: median wall / baseline's median wall", walls, 1.0)

    def against_floor(self, label, root, number, limit=None, cold=False):
        self.check_same_digests(root, number)
        program, bare = self.program_run(root, number), self.bare_run(root, number)
        if cold:
            program, bare = self.cold(root, program), self.cold(root, bare)
        name = NAMES[number]
        self.compare(f"{label}, {name}: program / bare hashing", f"{label}, {name}", program,
                     "quenvale (whole program)", bare, f"bare_hash ({b.nproc()} threads)", limit)
    def print_table(self):
        """The table of every figure; True when one of them failed its limit."""
        print(f"\n{'figure':<70} {'median (range)':<22} {'limit':<8} {'n':>3}  result")
        for figure, measured, limit, count, verdict in self.table:
            print(f"{figure:<70} {measured:<22} {limit:<8} {count:>3}  {verdict}")
        return any(verdict == "FAIL" for *_, verdict in self.table)

    # ---- the figures ----

    def small(self, root):
        for number, limit in (("4", 1.15), ("13", 1.2), ("1", None)):
            self.against_floor("20,000 files of 4-128 KiB", root, number, limit)
            if self.baseline:
                self.against_baseline("20,000 files of 4-128 KiB", root, number)

    def large(self, root):
        self.against_floor("256 files of 4 MiB", root, "4", 1.0)
        if self.baseline:
            self.against_baseline("256 files of 4 MiB", root, "4")

    def empty(self, root):
        self.against_floor("20,000 empty files", root, "4")
        if self.baseline:
            self.against_baseline("20,000 empty files", root, "4", cpu_limit=1.05)
        find = f"find -L '{root}' -type f | sort"

        def listing_tools():
            return b.run_once(find, shell=True)
        limit = 1.3  # and no more than the baseline's own ratio
        if self.baseline:
            old, tools = self.compare("20,000 empty files: baseline program / find -L | sort",
                                      "20,000 empty files, SHA-256, the baseline against the "
                                      "listing tools", self.program_run(root, "4", self.baseline),
                                      "quenvale (baseline build)", listing_tools,
                                      "find -L DIR -type f | sort")
            limit = min(limit, b.spread([o[0] / t[0] for o, t in zip(old, tools)])[0])
        self.compare("20,000 empty files: program / find -L | sort",
                     "20,000 empty files, SHA-256, against the listing tools",
                     self.program_run(root, "4"), "quenvale (whole program)",
                     listing_tools, "find -L DIR -type f | sort", limit)

    def scale(self, root):
        self.against_floor("200,000 empty files", root, "4")
        if self.baseline:
            self.against_baseline("200,000 empty files", root, "4", cpu_limit=1.05,
                                  slowest_limit=1.3)

    def cold_tree(self, root, tiny_dirs, empty200k):
        print(f"\nCold runs: {self.caches.describe()}")
        self.against_floor("20,000 files of 4-128 KiB, cold", root, "4", cold=True)
        if not self.baseline:
            print("no baseline: the cold trees against the earlier design are left out")
            return
        for label, tree in (("20,000 files of 4-128 KiB, cold", root),
                            ("45,000 files of 1-16 KiB, 5 to a folder, cold", tiny_dirs),
                            ("200,000 empty files, cold", empty200k)):
            self.against_baseline(label, tree, "4", cold=True)

    def queue(self, root):
        """Bare hashing of the cold tree: one thread per processor against deeper queues."""
        n = b.nproc()
        variants = [(f"{n} threads", ["--threads", str(n)]),
                    ("64 threads", ["--threads", "64"]),
                    (f"{n} threads + 16 read-ahead threads, 64 files ahead",
                     ["--threads", str(n), "--prefetch", "16", "--window", "64"]),
                    (f"{n} threads + 48 read-ahead threads, 256 files ahead",
                     ["--threads", str(n), "--prefetch", "48", "--window", "256"])]
        print(f"\nRead queue on the cold 20,000-file tree, bare hashing, SHA-256 "
              f"({self.caches.describe()})")
        runs = {name: self.cold(root, self.bare_run(root, "4", *flags)) for name, flags in variants}
        samples = {name: [] for name, _ in variants}
        for i in range(self.pairs):
            order = variants if i % 2 == 0 else variants[::-1]
            for name, _ in order:
                samples[name].append(runs[name]())
        first = variants[0][0]
        for name, _ in variants:
            self.side(name, samples[name])
        for name, _ in variants[1:]:
            self.report(f"cold bare hashing: {name} / {first}",
                        [s[0] / f[0] for s, f in zip(samples[name], samples[first])])

    def probe_run(self, root, beside=None, threads=None, nice=None):
        argv = [self.probe, "--repeat", "5"]
        if beside:
            argv += ["--beside", beside] + (["--threads", str(threads)] if threads else [])
            argv += ["--nice", str(nice)] if nice else []

        def run():
            done = subprocess.run(argv + [root], capture_output=True, check=True, text=True)
            return tuple(float(v) for v in done.stdout.split())
        return run

    def listing(self, root, twin):
        n = b.nproc()
        for label, threads, nice in ((f"a batch ({n} threads)", None, None),
                                     (f"{n} threads", n, None), (f"{n - 1} threads", n - 1, None),
                                     (f"{n} threads at nice 5", n, 5)):
            print(f"\nListing of the 20,000-file tree on its own thread, alone and beside {label} "
                  f"hashing it with SHA-256 (load average {os.getloadavg()[0]:.1f})")
            beside, alone = self.in_pairs(self.probe_run(root, "4", threads, nice),
                                          self.probe_run(root))
            for name, samples in (("listing beside the hashing", beside), ("listing alone", alone)):
                wall = b.spread([s[0] for s in samples])
                waiting = b.spread([s[2] for s in samples])
                print(f"  {name:<40} {1000 * wall[0]:7.1f} ms ({1000 * wall[1]:.1f}-"
                      f"{1000 * wall[2]:.1f}); waited for a processor {1000 * waiting[0]:.1f} ms "
                      f"({1000 * waiting[1]:.1f}-{1000 * waiting[2]:.1f})")
            self.report(f"listing beside {label} hashing / alone",
                        [x[0] / a[0] for x, a in zip(beside, alone)])

        tracer = SpanTracer()
        if not tracer.how:
            print("\nneither perf nor strace can trace system calls here: no listing span")
            return
        print(f"\nThe program's listing span (first to last directory read, by {tracer.how}), "
              "20,000-file tree against its empty twin, SHA-256")
        spans = {}
        for label, program in [("this build", self.program)] + (
                [("baseline build", self.baseline)] if self.baseline else []):
            full = tracer.span_run(program, root, self.out, self.env, self.clear_out)
            empty = tracer.span_run(program, twin, self.out, self.env, self.clear_out)
            ours, theirs = self.in_pairs(full, empty)
            spans[label] = ours
            for name, samples in ((f"{label}: 20,000 files", ours),
                                  (f"{label}: empty twin", theirs)):
                median, low, high = b.spread(samples)
                print(f"  {name:<40} {1000 * median:7.1f} ms ({1000 * low:.1f}-{1000 * high:.1f})")
            self.report(f"listing span, 20k tree / empty twin ({label})",
                        [o / t for o, t in zip(ours, theirs)])


class SpanTracer:
    """The span of a run's directory reads on its main thread, from perf's
    system-call tracepoints (no stop per call) or else strace, which stops the
    thread only at the calls traced (seccomp)."""

    def __init__(self):
        self.how = None
        if b.have("perf") and self._perf_works():
            self.how = "perf"
        elif b.have("strace"):
            self.how = "strace"

    @staticmethod
    def _perf_works():
        with tempfile.NamedTemporaryFile() as data:
            done = subprocess.run(["perf", "record", "-q", "-o", data.name, "-e",
                                   "syscalls:sys_enter_getdents64", "--", "ls", "/"],
                                  capture_output=True)
            return done.returncode == 0

    def span_run(self, program, root, out, env, clear_out):
        answers = b.program_answers("3", root, ["4"], out)

        def run():
            clear_out()
            with tempfile.NamedTemporaryFile(prefix="quenvale-bench-trace-") as trace:
                if self.how == "perf":
                    argv = ["perf", "record", "-q", "-o", trace.name,
                            "-e", "syscalls:sys_enter_getdents64", "--", program]
                else:
                    argv = ["strace", "-f", "--seccomp-bpf", "-e", "trace=getdents64", "-ttt",
                            "-o", trace.name, program]
                subprocess.run(argv, input=answers, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True)
                return self._span(trace.name)
        return run

    def _span(self, path):
        if self.how == "perf":
            text = subprocess.run(["perf", "script", "-i", path, "-F", "tid,time"],
                                  capture_output=True, text=True, check=True).stdout
            events = [(int(m[1]), float(m[2]))
                      for m in re.finditer(r"^\s*(\d+)\s+([\d.]+):", text, re.M)]
        else:
            with open(path) as f:
                events = [(int(m[1]), float(m[2]))
                          for m in re.finditer(r"^(\d+)\s+([\d.]+) getdents64", f.read(), re.M)]
        if not events:
            raise RuntimeError("no directory read traced")
        main = events[0][0]
        times = [t for tid, t in events if tid == main]
        return max(times[-1] - times[0], 1e-6)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--baseline")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--only", default=",".join(TARGETS))
    args = parser.parse_args()
    chosen = set(args.only.split(","))
    unknown = chosen - set(TARGETS)
    if unknown:
        sys.exit(f"unknown figures: {', '.join(sorted(unknown))}")
    for tool in ("find", "sort", "/usr/bin/time"):
        if not b.have(tool):
            sys.exit(f"missing {tool}")

    scratch = b.scratch_dir("quenvale-bench-pipeline-")
    try:
        baseline = args.baseline
        if baseline and not os.path.isdir(baseline):
            baseline = build_baseline(baseline, scratch)
        bench = Bench(args.build, baseline, scratch, args.pairs)
        print(f"logical processors: {b.nproc()}; {args.pairs} pairs per figure; "
              f"load average {os.getloadavg()[0]:.1f}; building fixtures")
        small = (b.make_small_tree(scratch)
                 if chosen & {"small", "cold", "queue", "listing"} else None)
        twin = (make_empty_twin(small, os.path.join(scratch, "twin"))
                if "listing" in chosen else None)
        large = b.make_large_tree(scratch) if "large" in chosen else None
        empty20k = b.make_empty_tree(scratch, "empty20k", 20000, 200) if "empty" in chosen else None
        empty200k = (b.make_empty_tree(scratch, "empty200k", 200000, 2000)
                     if chosen & {"scale", "cold"} else None)
        tiny_dirs = b.make_tiny_dirs_tree(scratch) if "cold" in chosen else None
        for path in (small, twin, large, empty20k, empty200k):
            if path:
                b.warm(path)
        figures = {"small": lambda: bench.small(small), "large": lambda: bench.large(large),
                   "empty": lambda: bench.empty(empty20k), "scale": lambda: bench.scale(empty200k),
                   "listing": lambda: bench.listing(small, twin),
                   "cold": lambda: bench.cold_tree(small, tiny_dirs, empty200k),
                   "queue": lambda: bench.queue(small)}
        for name in TARGETS:  # warm trees first, the cold ones last
            if name in chosen:
                figures[name]()
        failed = bench.print_table()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        sys.exit("some figures FAILED their limits")


if __name__ == "__main__":
    main()
