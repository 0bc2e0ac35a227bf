#!/usr/bin/env python3
"""The Windows program under Wine against the Linux program, both whole runs fed
their answers on standard input, on the same fixtures in the page cache: one
1 GiB file (SHA-256, BLAKE3) and a tree of 20,000 small files.

usage: bench/windows.py [LINUX_PROGRAM [WINDOWS_PROGRAM]]
       (defaults: the Release builds of scripts/package, in build/package/)

The two run in turn, pair after pair, the order swapped every pair; each pair
gives one ratio (Windows / Linux), reported as median and range. A start-up
row (a run that ends at its first question) shows what Wine's process start
adds to every run.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WINE = "/usr/lib/wine/wine64"
WINE_SESSION = os.path.join(HERE, os.pardir, "scripts", "wine-session")


def windows_path(path):
    """Wine's Z: drive is the host's root."""
    return "Z:" + path.replace("/", "\\")


class Contender:
    def __init__(self, name, argv, env, to_typed, output_directory):
        self.name = name
        self.argv = argv
        self.env = env
        self.to_typed = to_typed  # a host path as this program is given it
        self.output_directory = output_directory
        os.makedirs(output_directory, exist_ok=True)

    def answers(self, mode, path, number):
        lines = [mode, self.to_typed(path)]
        if mode == "3":
            lines.append("")  # relative display paths: the default
        lines += [number, self.to_typed(self.output_directory), ""]  # then the RAM store
        return ("\n".join(lines) + "\n").encode()

    def run(self, stdin, expect_success=True):
        start = time.perf_counter()
        done = subprocess.run(self.argv, input=stdin, env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if expect_success and done.returncode != 0:
            raise RuntimeError(f"{self.name} failed: {done.stderr.decode(errors='replace')}")
        for name in os.listdir(self.output_directory):
            os.remove(os.path.join(self.output_directory, name))
        return elapsed


def compare(title, linux, windows, stdin_of, pairs, expect_success=True):
    """Runs `pairs` pairs in turn after one warm-up run each; prints the medians and
    the median and range of the per-pair ratios."""
    for contender in (linux, windows):
        contender.run(stdin_of(contender), expect_success)
    times = {linux.name: [], windows.name: []}
    ratios = []
    for i in range(pairs):
        order = (linux, windows) if i % 2 == 0 else (windows, linux)
        pair = {c.name: c.run(stdin_of(c), expect_success) for c in order}
        for name, seconds in pair.items():
            times[name].append(seconds)
        ratios.append(pair[windows.name] / pair[linux.name])
    print(f"\n{title}")
    for name, values in times.items():
        print(f"  {name:<28} median {statistics.median(values):8.3f} s   "
              f"range {min(values):.3f} - {max(values):.3f} s")
    print(f"  ratio Windows / Linux        median {statistics.median(ratios):8.2f}     "
          f"range {min(ratios):.2f} - {max(ratios):.2f}   ({pairs} pairs)")
    sys.stdout.flush()


def main():
    linux_program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                                    else "build/package/linux/quenvale")
    windows_program = os.path.abspath(sys.argv[2] if len(sys.argv) > 2
                                      else "build/package/windows/quenvale.exe")
    for program in (linux_program, windows_program):
        if not os.path.isfile(program):
            sys.exit(f"{program} is missing: run scripts/package (or pass both programs)")

    scratch = b.scratch_dir("quenvale-bench-windows-")
    wine_env = dict(os.environ)
    wine_env.setdefault("WINEDEBUG", "-all")
    wine_env.setdefault("WINEPREFIX", os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quenvale", "wine"))
    wine_env["QUENVALE_WINE_TEMP"] = windows_path(scratch)  # see scripts/wine-session
    subprocess.run([WINE_SESSION, "start"], env=wine_env, check=True)
    try:
        linux = Contender("Linux", [linux_program], dict(os.environ, TMPDIR=scratch),
                          lambda p: p, os.path.join(scratch, "out-linux"))
        windows = Contender("Windows under Wine", [WINE, windows_program], wine_env,
                            windows_path, os.path.join(scratch, "out-windows"))
        print(f"logical processors: {b.nproc()}")

        compare("start-up: a run that ends at its first question", linux, windows,
                lambda c: b"", pairs=11, expect_success=False)

        big = b.make_big_file(scratch)
        b.warm(big)
        for number, name in (("4", "SHA-256"), ("13", "BLAKE3")):
            compare(f"{name}, one file of 1 GiB", linux, windows,
                    lambda c, n=number: c.answers("1", big, n), pairs=7)
        os.remove(big)

        tree = b.make_small_tree(scratch)
        b.warm(tree)
        for number, name in (("4", "SHA-256"), ("13", "BLAKE3")):
            compare(f"{name}, recursive, 20,000 files of 4-128 KiB", linux, windows,
                    lambda c, n=number: c.answers("3", tree, n), pairs=7)
    finally:
        subprocess.run([WINE_SESSION, "stop"], env=wine_env)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
