#!/usr/bin/env python3
"""Where a run's time goes: the whole program and the bare hashing of the same
files, each run several times under perf's system-call tracepoints (no stop
per call, so the run keeps its pace), and each phase's median duration read
from the time stamps of the system calls that mark it.

usage: bench/phases.py BUILD_DIR [--runs N] [--tree small|empty|large|DIR] [--number N]
  --runs    runs of each (default 7), in turn
  --tree    a generated fixture (default small: 20,000 files of 4-128 KiB) or a directory
  --number  the algorithm's menu number (default 4, SHA-256; 13 BLAKE3, 1 MD5)

The phases of the program, on its main thread unless said otherwise:
  start+dialogue   exec to the first directory read (answers come from a pipe)
  listing          first to last directory read (getdents64)
  store+displays   last directory read to the last line printed before the
                   hashing (store question, store, display paths, file lines)
  batch start      that line to the first file opened
  hashing          first to last file opened (any thread)
  tail+hand-over   the last file's open to the first checksum file's (the last
                   files' digests, the bar's end, the records handed to the store)
  writing+exit     that open to exit_group
The bare hashing's: start (exec, the ready list read, threads made) to its
first open, the hashing (first to last open), and the tail to exit_group.
The wall time from outside is printed beside; it holds perf's own start and end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402
import pipeline  # noqa: E402

NAMES = {"4": "SHA256", "13": "BLAKE3", "1": "MD5"}
EVENTS = ["-e", "syscalls:sys_exit_execve", "-e", "syscalls:sys_enter_getdents64",
          "-e", "syscalls:sys_enter_openat", "-e", "syscalls:sys_enter_write", "--filter", "fd == 1",
          "-e", "syscalls:sys_enter_exit_group"]


def traced(argv, stdin, env):
    """(wall seconds, [(tid, pid, seconds, event)]) of one run under perf."""
    with tempfile.NamedTemporaryFile(prefix="quenvale-bench-phases-") as data:
        start = time.perf_counter()
        subprocess.run(["perf", "record", "-q", "-o", data.name] + EVENTS + ["--"] + argv,
                       input=stdin, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        wall = time.perf_counter() - start
        text = subprocess.run(["perf", "script", "-i", data.name, "-F", "pid,tid,time,event"],
                              capture_output=True, text=True, check=True).stdout
    events = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        pid, tid = (int(x) for x in fields[0].split("/"))
        events.append((tid == pid, float(fields[1].rstrip(":")), fields[2].split(":")[1]))
    return wall, events


def program_phases(events, files):
    main = [(t, e) for is_main, t, e in events if is_main]
    workers = sorted(t for is_main, t, e in events if not is_main and e == "sys_enter_openat")
    start = next(t for t, e in main if e == "sys_exit_execve")
    reads = [t for t, e in main if e == "sys_enter_getdents64"]
    shown = max(t for t, e in main if e == "sys_enter_write" and t < workers[0])
    # The calling thread hashes too. The last two opens are the checksum files
    # (the memory store's); the `files` before them, the files hashed.
    opens = sorted(t for _, t, e in events if e == "sys_enter_openat" and t > shown)
    first_open, last_open, written = opens[-files - 2], opens[-3], opens[-2]
    end = next(t for t, e in main if e == "sys_enter_exit_group")
    return {"start+dialogue": reads[0] - start, "listing": reads[-1] - reads[0],
            "store+displays": shown - reads[-1], "batch start": first_open - shown,
            "hashing": last_open - first_open, "tail+hand-over": written - last_open,
            "writing+exit": end - written, "exec to exit_group": end - start}


def bare_phases(events, files):
    opens = sorted(t for _, t, e in events if e == "sys_enter_openat")
    start = next(t for _, t, e in events if e == "sys_exit_execve")
    end = next(t for _, t, e in events if e == "sys_enter_exit_group")
    # The loader's opens and the list's come first; the last `files` are the files.
    first = opens[-files]
    return {"start (list read, threads)": first - start, "hashing": opens[-1] - first,
            "tail+exit": end - opens[-1], "exec to exit_group": end - start}


def print_phases(title, samples, walls):
    print(f"\n{title}: median (range) over {len(walls)} runs, ms")
    for name in samples[0]:
        values = [s[name] * 1000 for s in samples]
        print(f"  {name:<28} {statistics.median(values):8.1f} ({min(values):.1f}-{max(values):.1f})")
    print(f"  {'wall from outside, with perf':<28} {1000 * statistics.median(walls):8.1f} "
          f"({1000 * min(walls):.1f}-{1000 * max(walls):.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tree", default="small")
    parser.add_argument("--number", default="4", choices=sorted(NAMES))
    args = parser.parse_args()
    if not b.have("perf"):
        sys.exit("missing perf")
    program = os.path.abspath(os.path.join(args.build, "quenvale"))
    bare = os.path.abspath(os.path.join(args.build, "bench", "bare_hash"))
    scratch = b.scratch_dir("quenvale-bench-phases-")
    try:
        makers = {"small": lambda: b.make_small_tree(scratch),
                  "empty": lambda: b.make_empty_tree(scratch, "empty20k", 20000, 200),
                  "large": lambda: b.make_large_tree(scratch)}
        root = makers[args.tree]() if args.tree in makers else os.path.abspath(args.tree)
        b.warm(root)
        out = os.path.join(scratch, "out")
        os.makedirs(out)
        listed = os.path.join(scratch, "list")
        files = pipeline.program_order(root)
        with open(listed, "wb") as f:
            f.write(b"".join(os.fsencode(p) + b"\0" for p in files))
        answers = b.program_answers("3", root, [args.number], out)
        env = dict(os.environ, TMPDIR=scratch)
        ours, floor, our_walls, floor_walls = [], [], [], []
        for _ in range(args.runs + 1):  # the first of each only warms up
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
            wall, events = traced([program], answers, env)
            ours.append(program_phases(events, len(files)))
            our_walls.append(wall)
            wall, events = traced([bare, NAMES[args.number], listed], None, env)
            floor.append(bare_phases(events, len(files)))
            floor_walls.append(wall)
        print(f"tree {args.tree}, {NAMES[args.number]}, load average {os.getloadavg()[0]:.1f}")
        print_phases("quenvale (whole program)", ours[1:], our_walls[1:])
        print_phases("bare_hash", floor[1:], floor_walls[1:])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
