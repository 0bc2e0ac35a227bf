"""Shared pieces of the benchmark scripts: fixtures, timing, peak memory, tables.

Every contender is timed in the same run, in rounds of one run each, in turn,
and compared by its per-round ratio against a reference (median and range);
the machine is shared and noisy, so only such ratios mean much.
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024
ALL_NUMBERS = ",".join(str(n) for n in range(1, 14))  # the answer that picks all thirteen


def nproc():
    return os.cpu_count() or 1


def have(command):
    return shutil.which(command) is not None


def scratch_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def write_random_file(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        remaining = size
        block = rng.randbytes(min(size, 4 * MiB)) if size else b""
        while remaining > 0:
            chunk = block[: min(remaining, len(block))]
            f.write(chunk)
            remaining -= len(chunk)


def make_big_file(directory, size=1024 * MiB):
    path = os.path.join(directory, "big.bin")
    write_random_file(path, size, 1)
    return path


def make_folders(root, directories, rng):
    """`root` and `directories` - 1 folders nested at random below it."""
    folders = [root]
    os.makedirs(root)
    for i in range(directories - 1):
        parent = rng.choice(folders)
        child = os.path.join(parent, f"d{i:04d}")
        os.makedirs(child)
        folders.append(child)
    return folders


def make_small_tree(directory, files=20000, directories=200, seed=7):
    """`files` files of 4 KiB to 128 KiB spread over about `directories` nested folders."""
    rng = random.Random(seed)
    root = os.path.join(directory, "small")
    folders = make_folders(root, directories, rng)
    pool = rng.randbytes(128 * 1024 + 4096)
    for i in range(files):
        size = rng.randint(4 * 1024, 128 * 1024)
        start = rng.randint(0, 4096)
        with open(os.path.join(rng.choice(folders), f"f{i:05d}.dat"), "wb") as f:
            f.write(pool[start:start + size])
    return root


def make_empty_tree(directory, name, files, directories, seed=11):
    """`files` empty files spread over `directories` nested folders."""
    rng = random.Random(seed)
    root = os.path.join(directory, name)
    folders = make_folders(root, directories, rng)
    for i in range(files):
        os.close(os.open(os.path.join(rng.choice(folders), f"f{i:06d}.dat"),
                         os.O_WRONLY | os.O_CREAT, 0o644))
    return root


def make_tiny_dirs_tree(directory, files=45000, per_directory=5, seed=13):
    """`files` files of 1 to 16 KiB, `per_directory` to a folder, the folders
    nested at random: a tree whose listing is mostly opening directories."""
    rng = random.Random(seed)
    root = os.path.join(directory, "tinydirs")
    folders = make_folders(root, files // per_directory, rng)
    pool = rng.randbytes(16 * 1024 + 4096)
    for i in range(files):
        size = rng.randint(1024, 16 * 1024)
        start = rng.randint(0, 4096)
        with open(os.path.join(folders[i // per_directory], f"f{i:05d}.dat"), "wb") as f:
            f.write(pool[start:start + size])
    return root


def make_large_tree(directory, files=256, size=4 * MiB):
    root = os.path.join(directory, "large")
    os.makedirs(root)
    for i in range(files):
        write_random_file(os.path.join(root, f"f{i:03d}.bin"), size, 100 + i)
    return root


def tree_peers(root, single, hashdeep=None, rhash_flag=None):
    """The parallel peers that hash a whole tree, as (name, command, shell);
    those not installed are left out."""
    n = nproc()
    peers = []
    if have(single):
        # Files per process: enough to amortise start-up, small enough to keep every core busy.
        peers.append((f"find | xargs -P{n} {single}",
                      f"find '{root}' -type f -print0 | xargs -0 -P{n} -n 64 {single}", True))
    if hashdeep and have("hashdeep"):
        peers.append((f"hashdeep -r -j{n} -c {hashdeep}",
                      ["hashdeep", "-r", f"-j{n}", "-c", hashdeep, root], False))
    if rhash_flag and have("rhash"):
        peers.append((f"rhash -r {rhash_flag}", ["rhash", "-r", rhash_flag, root], False))
    return peers


def program_answers(mode, path, algorithm_answers, output_directory, store=""):
    """The program's whole dialogue as standard input: mode, path, relative
    paths (recursive mode; the default), algorithms, output directory, store
    (the default, memory, unless `store` is "2")."""
    lines = [mode, path]
    if mode == "3":
        lines.append("")
    lines += algorithm_answers + [output_directory, store]
    return ("\n".join(lines) + "\n").encode()


def warm(path):
    """Reads a file or tree once so that every contender finds it in the page cache."""
    subprocess.run(["sh", "-c", f"find '{path}' -type f -print0 | xargs -0 cat > /dev/null"],
                   check=True)


class Timing(tuple):
    """One run: (wall seconds, peak RSS KiB), its processor time (user +
    system seconds) as `cpu`."""

    def __new__(cls, wall, peak, cpu):
        timing = super().__new__(cls, (wall, peak))
        timing.cpu = cpu
        return timing


def run_once(command, stdin=None, shell=False, cwd=None, env=None):
    """Wall seconds and peak RSS (KiB) of one run, as a Timing.

    The peak and the processor time come from GNU time, whose own tiny
    footprint is the floor: a child forked from this script would report the
    script's size instead. For a pipeline run by the shell the peak is the
    largest process of the pipeline, the processor time that of all."""
    argv = ["sh", "-c", command] if shell else list(command)
    with tempfile.NamedTemporaryFile(prefix="quenvale-bench-rss-") as report:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", report.name] + argv,
                                   cwd=cwd, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if stdin is not None:
            process.stdin.write(stdin)
        process.stdin.close()
        status = process.wait()
        elapsed = time.perf_counter() - start
        if status != 0:
            raise RuntimeError(f"command failed: {command}")
        with open(report.name) as f:
            peak, user, system = f.read().split()[-3:]
            return Timing(elapsed, int(peak), float(user) + float(system))


def spread(values):
    """(median, lowest, highest) of a list of numbers."""
    return statistics.median(values), min(values), max(values)


def evict(path):
    """Drops a file's pages from the page cache (no privileges needed), so the
    next read comes from the disk. Dirty pages are written out first: only
    clean ones can be dropped."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def rounds_in_turn(contenders, rounds):
    """contenders: (name, command, stdin bytes or None, shell). One warm-up run
    each, then `rounds` rounds of one run each, the contender that opens a round
    moving along the list from round to round, so that a slow spell of this
    shared machine falls on all of them alike. Returns {name: [(seconds, peak
    KiB), one per round]}."""
    for _, command, stdin, shell in contenders:
        run_once(command, stdin, shell)
    samples = {name: [] for name, _, _, _ in contenders}
    for r in range(rounds):
        for k in range(len(contenders)):
            name, command, stdin, shell = contenders[(r + k) % len(contenders)]
            samples[name].append(run_once(command, stdin, shell))
    return samples


def in_pairs(contender, peer, pairs):
    """Runs two callables in turn, one warm-up each first, then `pairs` pairs
    with the order swapped every pair, so that a slow spell of the machine
    falls on both alike. Returns each side's results as a list."""
    contender()
    peer()
    ours, theirs = [], []
    for i in range(pairs):
        if i % 2 == 0:
            ours.append(contender())
            theirs.append(peer())
        else:
            theirs.append(peer())
            ours.append(contender())
    return ours, theirs


def round_ratios(samples, name, reference):
    """The per-round ratios of `name`'s time over `reference`'s, as (median, lowest, highest)."""
    return spread([s / r for (s, _), (r, _) in zip(samples[name], samples[reference])])


def print_rounds(title, samples, reference):
    """Median seconds of each contender, the median and range of its per-round
    ratio against `reference`, and its largest peak resident set."""
    rounds = len(samples[reference])
    print(f"\n{title} ({rounds} rounds in turn)")
    print(f"  {'contender':<44} {'median s':>9}  {'ratio: median (range)':<22} {'peak MiB':>8}")
    for name, runs in samples.items():
        seconds = statistics.median(s for s, _ in runs)
        ratio, low, high = round_ratios(samples, name, reference)
        peak = max(p for _, p in runs) / 1024
        ratio_text = f"{ratio:.2f} ({low:.2f}-{high:.2f})"
        print(f"  {name:<44} {seconds:>9.3f}  {ratio_text:<22} {peak:>8.1f}")
    sys.stdout.flush()
