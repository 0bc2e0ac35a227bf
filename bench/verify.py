#!/usr/bin/env python3
"""Checking a tree against its list, against Quenvale hashing the same tree and
against the peers' own --check.

usage: bench/verify.py [BUILD_DIR] [--pairs N] [--only ROWS] [--huge-files N]
  BUILD_DIR     holds quenvale and quenvale-verificar (default build/release)
  --pairs       alternating pairs per figure (default 11)
  --only        a comma-separated choice of rows (default: all):
                  trees     20,000 files of 4-128 KiB and 256 x 4 MiB, SHA-256 and
                            BLAKE3: the check against Quenvale's whole run (goal 1.1)
                  empty     20,000, 200,000 and --huge-files empty files: the same,
                            and peak memory at the two larger sizes (goal 1.1, 1.3)
                  named     200,000 empty files, --sem-novos on a GNU list, against
                            xargs -P N running sha256sum -c on N slices of it, N the
                            logical processors (goal 1.0)
                  renamed   10,000 to 200,000 files of one content, every one renamed:
                            the check against the plain check of the same tree
                  big       one 2 GiB file: a BLAKE3 list against b3sum --check (goal
                            1.5); a list of all thirteen algorithms against the
                            thirteen hashed one after another on one core (goal 0.25)
                  ambiguous 20,000 files with a list whose digests fit four algorithms,
                            against the same list named SHA256SUMS
                  moved     SHA256SUMS naming one missing ISO beside an unrelated
                            2 GiB file, against sha256sum -c
  --huge-files  the largest empty tree (default 1,000,000), made on demand

Each figure is the ratio of a pair of runs, the median and range over the
pairs, the contenders alternating; the machine's load is printed before and
after, since the figures mean little on a busy machine. The fixtures go to a
temporary directory (several GB for `big` and `moved`).
"""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

ALGORITHMS = [("4", "SHA-256"), ("13", "BLAKE3")]
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
ROWS = ["trees", "empty", "named", "renamed", "big", "ambiguous", "moved"]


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


def check_run(verifier, listed, tree, *options):
    def run():
        for name in glob.glob(os.path.join(os.path.dirname(listed), "verificacao_*")):
            os.remove(name)
        return b.run_once([verifier, *options, listed, tree])
    return run


def shell_run(command, cwd=None):
    return lambda: b.run_once(command, shell=True, cwd=cwd)


def ratio_line(title, ours, theirs, names=("verificar", "peer")):
    ratios = [o[0] / t[0] for o, t in zip(ours, theirs)]
    median, low, high = b.spread(ratios)
    v = b.spread([o[0] for o in ours])[0]
    q = b.spread([t[0] for t in theirs])[0]
    print(f"{title}: {names[0]} {v:.3f} s, {names[1]} {q:.3f} s, "
          f"ratio {median:.3f} ({low:.3f}-{high:.3f}) over {len(ratios)} pairs")
    sys.stdout.flush()
    return median


def memory_line(title, ours, theirs):
    peak_ours = max(p for _, p in ours)
    peak_theirs = max(p for _, p in theirs)
    print(f"peak memory, {title}: quenvale {peak_theirs / 1024:.1f} MiB, verificar "
          f"{peak_ours / 1024:.1f} MiB, ratio {peak_ours / peak_theirs:.2f}")


def gnu_list(tree, path):
    """A sha256sum list of every file of `tree`, empty ones all, by relative path."""
    with open(path, "w") as out:
        for root, _, files in os.walk(tree):
            for name in sorted(files):
                relative = os.path.relpath(os.path.join(root, name), tree)
                out.write(f"{EMPTY_SHA256}  {relative}\n")


def row_trees(args, scratch, quenvale, verifier):
    for label, tree in [("20,000 files of 4-128 KiB", small_tree(scratch)),
                        ("256 files of 4 MiB", b.make_large_tree(scratch))]:
        b.warm(tree)
        for number, name in ALGORITHMS:
            work = os.path.join(scratch, f"work-{os.path.basename(tree)}-{number}")
            os.makedirs(work)
            listed = make_list(quenvale, tree, number, work)
            output = os.path.join(work, "out")
            os.makedirs(output)
            ours, theirs = b.in_pairs(check_run(verifier, listed, tree),
                                      quenvale_run(quenvale, tree, number, output), args.pairs)
            ratio_line(f"{name}, {label}", ours, theirs, ("verificar", "quenvale"))


def empty_tree(scratch, files):
    """A tree of `files` empty files, made once per run and shared by the rows."""
    name = f"empty-{files}"
    if os.path.isdir(os.path.join(scratch, name)):
        return os.path.join(scratch, name)
    return b.make_empty_tree(scratch, name, files, max(files // 100, 10))


def row_empty(args, scratch, quenvale, verifier):
    for files in (20000, 200000, args.huge_files):
        tree = empty_tree(scratch, files)
        work = os.path.join(scratch, f"work-empty-{files}")
        os.makedirs(work)
        listed = make_list(quenvale, tree, "4", work)
        output = os.path.join(work, "out")
        os.makedirs(output)
        pairs = args.pairs if files <= 200000 else max(3, args.pairs // 3)
        ours, theirs = b.in_pairs(check_run(verifier, listed, tree),
                                  quenvale_run(quenvale, tree, "4", output), pairs)
        ratio_line(f"SHA-256, {files:,} empty files", ours, theirs, ("verificar", "quenvale"))
        if files >= 200000:
            memory_line(f"{files:,} empty files", ours, theirs)
        shutil.rmtree(work)


def row_named(args, scratch, quenvale, verifier):
    tree = empty_tree(scratch, 200000)
    work = os.path.join(scratch, "work-named")
    os.makedirs(os.path.join(work, "slices"))
    listed = os.path.join(work, "SHA256SUMS")
    gnu_list(tree, listed)
    n = b.nproc()
    with open(listed) as f:
        lines = f.readlines()
    for i in range(n):
        with open(os.path.join(work, "slices", f"{i:02d}"), "w") as out:
            out.writelines(lines[i::n])
    peer = (f"ls '{work}/slices'/* | xargs -P {n} -n 1 sha256sum -c --quiet")
    ours, theirs = b.in_pairs(check_run(verifier, listed, tree, "--sem-novos", "--sem-relatorio"),
                              shell_run(peer, cwd=tree), args.pairs)
    ratio_line(f"200,000 empty files named, --sem-novos against xargs -P {n} sha256sum -c",
               ours, theirs, ("verificar", "xargs"))


def row_renamed(args, scratch, quenvale, verifier):
    for files in (10000, 20000, 40000, 200000):
        tree = empty_tree(scratch, files)
        work = os.path.join(scratch, f"work-renamed-{files}")
        os.makedirs(work)
        listed = make_list(quenvale, tree, "4", work)
        plain = check_run(verifier, listed, tree)
        moved = os.path.join(scratch, f"renamed-{files}")
        shutil.copytree(tree, moved)
        for root, _, names in os.walk(moved):
            for name in names:
                os.rename(os.path.join(root, name), os.path.join(root, "x" + name))
        pairs = max(3, args.pairs // 2)
        # Every entry is missing and every file new: the status is 1, which the
        # shell's `true` turns into success for the timing.
        renamed_run = shell_run(f"'{verifier}' '{listed}' '{moved}' >/dev/null; true")
        ours, theirs = b.in_pairs(renamed_run, plain, pairs)
        ratio_line(f"{files:,} files of one content, all renamed, against the plain check",
                   ours, theirs, ("renamed", "plain"))
        shutil.rmtree(work)
        shutil.rmtree(moved)


def row_big(args, scratch, quenvale, verifier):
    directory = os.path.join(scratch, "big")
    os.makedirs(directory)
    path = b.make_big_file(directory, 2048 * b.MiB)
    b.warm(path)
    with open(path, "rb") as f:
        hashers = {name: hashlib.new(name) for name in
                   ("md5", "sha1", "sha224", "sha256", "sha384", "sha512", "sha3_224",
                    "sha3_256", "sha3_384", "sha3_512", "blake2b", "blake2s")}
        while chunk := f.read(16 * b.MiB):
            for h in hashers.values():
                h.update(chunk)
    blake3 = subprocess.run(["b3sum", "--no-names", path], capture_output=True,
                            text=True, check=True).stdout.strip()
    b3 = os.path.join(directory, "B3SUMS")
    with open(b3, "w") as f:
        f.write(f"{blake3}  big.bin\n")
    ours, theirs = b.in_pairs(check_run(verifier, b3, directory, "--sem-novos", "--sem-relatorio"),
                              shell_run("b3sum --check --quiet B3SUMS", cwd=directory),
                              args.pairs)
    ratio_line("one 2 GiB file, BLAKE3, against b3sum --check", ours, theirs,
               ("verificar", "b3sum"))
    names = ["MD5", "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "SHA3-224",
             "SHA3-256", "SHA3-384", "SHA3-512", "BLAKE2b", "BLAKE2s"]
    thirteen = os.path.join(directory, "treze.txt")
    with open(thirteen, "w") as f:
        for name, h in zip(names, hashers.values()):
            f.write(f"{h.hexdigest()} {name} big.bin\n")
        f.write(f"{blake3} BLAKE3 big.bin\n")
    one_core = shell_run(f"taskset -c 0 '{verifier}' --sem-novos --sem-relatorio "
                         f"'{thirteen}' '{directory}'")
    ours, theirs = b.in_pairs(check_run(verifier, thirteen, directory, "--sem-novos",
                                        "--sem-relatorio"), one_core, max(3, args.pairs // 2))
    ratio_line("one 2 GiB file, thirteen algorithms, against the same on one core", ours, theirs,
               ("all cores", "one core"))
    os.remove(path)


def small_tree(scratch):
    """The tree of 20,000 small files, made once per run and shared by the rows."""
    if os.path.isdir(os.path.join(scratch, "small")):
        return os.path.join(scratch, "small")
    return b.make_small_tree(scratch)


def row_ambiguous(args, scratch, quenvale, verifier):
    tree = small_tree(scratch)
    b.warm(tree)
    work = os.path.join(scratch, "work-ambiguous")
    os.makedirs(work)
    names = subprocess.run(["sh", "-c", "find . -type f | sort"], cwd=tree, capture_output=True,
                           text=True, check=True).stdout.split()
    neutral = os.path.join(work, "lista")
    with open(neutral, "w") as out:
        for name in names:
            with open(os.path.join(tree, name), "rb") as f:
                out.write(f"{hashlib.sha256(f.read()).hexdigest()}  {name[2:]}\n")
    named = os.path.join(work, "SHA256SUMS")
    shutil.copy(neutral, named)
    ours, theirs = b.in_pairs(check_run(verifier, neutral, tree),
                              check_run(verifier, named, tree), args.pairs)
    ratio_line("20,000 files, algorithm found from the files, against SHA256SUMS", ours, theirs,
               ("found", "named"))


def row_moved(args, scratch, quenvale, verifier):
    directory = os.path.join(scratch, "moved")
    os.makedirs(directory)
    b.make_big_file(directory, 2048 * b.MiB)
    b.warm(os.path.join(directory, "big.bin"))
    with open(os.path.join(directory, "SHA256SUMS"), "w") as f:
        f.write(f"{hashlib.sha256(b'not here').hexdigest()}  debian-12.iso\n")
    ours, theirs = b.in_pairs(
        shell_run(f"'{verifier}' --sem-relatorio SHA256SUMS >/dev/null; true", cwd=directory),
        shell_run("sha256sum -c SHA256SUMS >/dev/null 2>&1; true", cwd=directory),
        max(3, args.pairs // 2))
    print("one missing ISO beside an unrelated 2 GiB file: verificar "
          f"{b.spread([o[0] for o in ours])[0]:.3f} s, sha256sum -c "
          f"{b.spread([t[0] for t in theirs])[0]:.3f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--only", default=",".join(ROWS))
    parser.add_argument("--huge-files", type=int, default=1000000)
    args = parser.parse_args()
    rows = args.only.split(",")
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        parser.error(f"unknown rows: {', '.join(unknown)}")
    quenvale = os.path.abspath(os.path.join(args.build, "quenvale"))
    verifier = os.path.abspath(os.path.join(args.build, "quenvale-verificar"))
    scratch = b.scratch_dir("quenvale-bench-verify-")
    try:
        print(f"logical processors: {b.nproc()}, load average at the start: {load()}")
        for row in ROWS:
            if row in rows:
                globals()[f"row_{row}"](args, scratch, quenvale, verifier)
        print(f"load average at the end: {load()}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
