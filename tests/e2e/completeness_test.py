"""Runs that must hash every file they list, or fail: paths beyond the
system's length limit, and directories whose entries cannot be reached.

A run that ends with "Concluído." has hashed every file below its input.
"""

import os
import unittest

from harness import *


def make_chain(top, names, files_at):
    """Nested directories `names[0]/names[1]/...` below `top`, built relative to
    each level (the full paths may be longer than one system call takes), with
    a file at each depth of `files_at` (a dict depth -> file name) holding its
    own name. Returns [(relative path of the file, its content)] in walk order.
    """
    made = []
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    relative = ""
    try:
        for depth in range(len(names) + 1):
            if depth in files_at:
                name = files_at[depth]
                out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(out, name.encode())
                os.close(out)
                made.append((relative + name, name.encode()))
            if depth == len(names):
                break
            os.mkdir(names[depth], dir_fd=fd)
            next_fd = os.open(names[depth], os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
            relative += names[depth] + "/"
    finally:
        os.close(fd)
    return made


def recs_of(files, algorithm):
    return [(digest(algorithm, data), algorithm, display) for display, data in files]


def remove_tree(path):
    # rm walks relative to each directory, which long paths need.
    subprocess.run(["rm", "-rf", "--", path], check=False)


class LongPathTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        if WINDOWS:
            # The Windows program reaches long paths through their "\\?\" form,
            # which the unit tests check; Wine itself cannot hold a path over
            # the host's 4,096-byte limit.
            self.skipTest("under Wine, paths end at the host's 4,096-byte limit")
        self.addCleanup(remove_tree, self.fx.root)

    def test_files_below_the_path_limit_and_beyond_are_all_hashed(self):
        # 25 levels of 200-character names: the deepest file's path is over 5,000 bytes.
        r = self.fx.mkdir("R")
        names = [("%02d" % level) + "n" * 198 for level in range(25)]
        files = make_chain(r, names, {0: "f0.txt", 10: "f10.txt", 19: "f19.txt", 25: "f25.txt"})
        self.assertGreater(len(os.path.join(r, files[-1][0])), 5000)
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("3", r, "s", "1", out, "1"))
        shown = [(("/" + rel) if "/" in rel else rel, data) for rel, data in files]
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(r)
                    + store_prompt(4))
        self.assert_completed(result, dialogue, out, out, recs_of(shown, "MD5"), 4, single=False)

    def test_three_thousand_nested_directories(self):
        r = self.fx.mkdir("R")
        files = make_chain(r, ["d"] * 3000, {0: "a", 1000: "b", 2100: "c", 3000: "z"})
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("3", r, "n", "4", out, "2"))
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(r)
                    + store_prompt(4))
        shown = [(rel.rsplit("/", 1)[-1], data) for rel, data in files]
        self.assert_completed(result, dialogue, out, out, recs_of(shown, "SHA-256"), 4,
                              single=False)

    def test_directory_mode_on_a_directory_near_the_limit(self):
        # The typed path fits in one call; its entries' full paths do not.
        r = self.fx.mkdir("R")
        levels, rest = divmod(3948 - len(r), 201)
        names = ["n" * 200] * levels + (["m" * (rest - 1)] if rest > 1 else [])
        make_chain(r, names, {})
        deep = os.path.join(r, *names)
        long_name = "L" * 240
        for name in ("s.txt", long_name):
            fd = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)
            out_fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out_fd, name.encode())
            os.close(out_fd)
            os.close(fd)
        self.assertEqual(len(deep), 3948)
        self.assertGreater(len(os.path.join(deep, long_name)), 4096)
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("2", deep, "13", out, ""))
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(deep) + store_prompt(2)
        shown = [(long_name, long_name.encode()), ("s.txt", b"s.txt")]
        self.assert_completed(result, dialogue, out, out, recs_of(shown, "BLAKE3"), 2,
                              single=False)


class UnreachableEntriesTest(ProgramTestCase):
    """A directory that can be read but not searched (mode 644, the
    "chmod -R 644" mistake) lists names that can be neither examined nor
    opened: the run fails naming it, instead of ending without its files."""

    def setUp(self):
        super().setUp()
        self.needs_user()

    def build(self):
        self.fx.write("R/a.txt", "a")
        for name in ("x.txt", "y.txt"):
            self.fx.write("R/sub/" + name, name)
        sub = self.fx.path("R", "sub")
        os.chmod(sub, 0o644)
        return self.fx.path("R"), sub

    def test_recursive_walk_as_user(self):
        r, sub = self.build()
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("3", r, "s", "1", out, ""), as_user=True)
        dialogue = MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(r)
        self.assert_failed(result, dialogue,
                           "\nERRO: Falha ao ler diretório: %s: %s\n" % (sub, EACCES))
        self.assert_no_output_files(out)

    def test_directory_mode_as_user(self):
        r, sub = self.build()
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("2", sub, "1", out, ""), as_user=True)
        # Nothing can be written there either: the output directory is asked for.
        dialogue = (MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase1_intro(sub) + OUTPUT_PROMPT
                    + phase2(out))
        self.assert_failed(result, dialogue, "\nERRO: Falha ao ler diretório.: %s\n" % EACCES)
        self.assert_no_output_files(out)


if __name__ == "__main__":
    unittest.main()
