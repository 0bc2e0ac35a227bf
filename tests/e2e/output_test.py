"""The checksum files: digests, record order, names, quoting, stores, branches."""

import fcntl
import os
import time
import unittest

from harness import *

# On Windows only the names it allows (harness.legal_name); the rest cannot be
# made there, and Wine would show them under names of its own making.
HOSTILE_NAMES = [name for name in [
    b"pasta nova.txt", b"a,b.txt", b'q"uote.txt', b"tab\there.txt", b"nova\nlinha.txt",
    b"back\\slash.txt", "ação.txt".encode(), b"bad\xff.txt", "Ábaco.txt".encode(),
    "àgua.txt".encode(), b"B.txt", b"file10.txt", b"file2.txt", b"_u.txt", b".hidden",
] if legal_name(name)]


class ChecksumFilesTest(ProgramTestCase):
    def test_hostile_names_in_both_stores(self):
        src = self.fx.mkdir("entrada ç")
        for name in HOSTILE_NAMES:
            self.fx.write(os.path.join(b"entrada \xc3\xa7", name), name * 3)
        order = sorted_names(HOSTILE_NAMES)
        # Full lower-casing puts àgua before Ábaco; ASCII-only lower-casing would not.
        self.assertLess(order.index("àgua.txt".encode()), order.index("Ábaco.txt".encode()))
        files = [(display_of(n), os.path.join(src.encode(), n)) for n in order]
        recs = records(files, ["MD5", "BLAKE2s"])
        for store in ("1", "2"):
            with self.subTest(store=store):
                out = self.fx.mkdir("out" + store)
                result = run(self.fx, answers("2", src, "14", "1,12", out, store))
                dialogue = (MODE_MENU + PATH_DIR + ALGORITHM_MENU + SEVERAL_PROMPT
                            + phase2(src) + store_prompt(2 * len(order)))
                stamp = self.assert_completed(result, dialogue, out, out, recs, len(order),
                                              single=False)
                with open(os.path.join(out, "checksum_%s.csv" % stamp), "rb") as f:
                    csv = f.read()
                with open(os.path.join(out, "checksum_%s.txt" % stamp), "rb") as f:
                    txt = f.read()
                csv_lines = [(b"a,b.txt", b',"a,b.txt"\n'), (b'q"uote.txt', b',"q""uote.txt"\n'),
                             (b"nova\nlinha.txt", b',"nova\nlinha.txt"\n'),
                             (b"tab\there.txt", b",tab\there.txt\n"),
                             (b"pasta nova.txt", b",pasta nova.txt\n"),
                             (b"back\\slash.txt", b",back\\slash.txt\n"),
                             (b"bad\xff.txt", b",bad\xef\xbf\xbd.txt\n")]
                text_lines = [(b"a,b.txt", b" MD5 a,b.txt\n"), (b'q"uote.txt', b' BLAKE2s q"uote.txt\n'),
                              (b"nova\nlinha.txt", b" MD5 nova\nlinha.txt\n"),
                              (b"pasta nova.txt", b" MD5 pasta nova.txt\n"),
                              (b"bad\xff.txt", b" MD5 bad\xef\xbf\xbd.txt\n")]
                for name, raw in csv_lines:
                    if name in HOSTILE_NAMES:
                        self.assertIn(raw, csv)
                for name, raw in text_lines:
                    if name in HOSTILE_NAMES:
                        self.assertIn(raw, txt)
                self.assertNotIn(b"\r", csv + txt)

    def test_all_algorithms_in_selection_order(self):
        big = self.fx.write("d/big.bin", os.urandom(300_000))
        small = self.fx.write("d/small.bin", b"\x0a" * 10)
        d = self.fx.path("d")
        forward = list(range(1, 14))
        cases = [
            ("single file", "1", big, forward, [("big.bin", big)]),
            ("batch", "2", d, forward[::-1], [("big.bin", big), ("small.bin", small)]),
        ]
        for name, mode, typed, numbers, files in cases:
            with self.subTest(name):
                out = self.fx.mkdir("out-" + mode)
                selected = [ALGORITHMS[n - 1] for n in numbers]
                result = run(self.fx, answers(mode, typed, "14", ",".join(map(str, numbers)),
                                              out, ""))
                dialogue = (MODE_MENU + (PATH_FILE if mode == "1" else PATH_DIR)
                            + ALGORITHM_MENU + SEVERAL_PROMPT + phase2(d)
                            + store_prompt(13 * len(files)))
                self.assert_completed(result, dialogue, out, out, records(files, selected),
                                      len(files), single=len(files) == 1)

    def test_many_files_come_out_in_list_order(self):
        names = ["f%03d.dat" % i for i in range(300)]
        for i in (7, 0, 299, 150) + tuple(range(300)):  # creation order is not list order
            self.fx.write("many/" + names[i], os.urandom(i * 37))
        src = self.fx.path("many")
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("2", src, "4", out, ""))
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(src) + store_prompt(300)
        files = [(n, os.path.join(src, n)) for n in names]
        self.assert_completed(result, dialogue, out, out, records(files, ["SHA-256"]), 300,
                              single=False)

    def test_symbolic_links(self):
        self.fx.write("R/f.txt", "file")
        self.fx.write("R/sub/h.txt", "below")
        self.fx.write("other/g.txt", "elsewhere")
        os.symlink("f.txt", self.fx.path("R", "lnk"))
        os.symlink("../other", self.fx.path("R", "dlink"))
        os.symlink("missing", self.fx.path("R", "broken"))
        src = self.fx.path("R")
        cases = [
            ("2", [("f.txt", "f.txt"), ("lnk", "lnk")]),
            ("3", [("f.txt", "f.txt"), ("lnk", "lnk"), ("/dlink/g.txt", "dlink/g.txt"),
                   ("/sub/h.txt", "sub/h.txt")]),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                out = self.fx.mkdir("out" + mode)
                relative = [""] if mode == "3" else []
                result = run(self.fx, answers(mode, src, *relative, "1", out, ""))
                dialogue = (MODE_MENU + PATH_DIR + (RELATIVE_QUESTION if relative else "")
                            + ALGORITHM_MENU + phase2(src) + store_prompt(len(expected)))
                files = [(disp, os.path.join(src, rel)) for disp, rel in expected]
                self.assert_completed(result, dialogue, out, out, records(files, ["MD5"]),
                                      len(files), single=False)

    def test_link_loop_ends(self):
        # Links back to an ancestor are not followed: each file is listed once.
        self.fx.write("R/a.txt", "a")
        self.fx.write("R/sub/b.txt", "b")
        os.symlink("..", self.fx.path("R", "sub", "loop"))
        os.symlink(".", self.fx.path("R", "self"))
        src = self.fx.path("R")
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("3", src, "n", "1", out, ""))
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(src)
                    + store_prompt(2))
        files = [("a.txt", self.fx.path("R", "a.txt")), ("b.txt", self.fx.path("R", "sub", "b.txt"))]
        self.assert_completed(result, dialogue, out, out, records(files, ["MD5"]), 2, single=False)

    def test_stamp_is_taken_when_the_output_directory_is_settled(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        session = Session(self.fx)
        session.send(answers("1", path, "1", ""))
        session.wait_for("Escolha (1/2) [1]: ")
        asked = time.time()
        time.sleep(2.2)
        session.send(answers("1"))
        result = session.finish()
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)
        stamp = self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["MD5"]),
                                      1, single=True)
        self.assertLessEqual(stamp, local_stamp(asked))

    def test_stamp_is_the_systems_local_time(self):
        # Shells such as MSYS2's and Cygwin's export TZ in a form that the C
        # runtime of Windows reads as UTC: the system's own time zone counts.
        zone = "America/Sao_Paulo"
        if not os.path.exists(os.path.join("/usr/share/zoneinfo", zone)):
            self.skipTest("the host has no time zone data for " + zone)
        host_offset = time.localtime().tm_gmtoff
        previous = os.environ.get("TZ")
        os.environ["TZ"] = zone  # for this run and for the stamps it is checked against
        time.tzset()
        self.addCleanup(time.tzset)
        self.addCleanup(lambda: os.environ.pop("TZ") if previous is None
                        else os.environ.__setitem__("TZ", previous))
        if time.localtime().tm_gmtoff == host_offset:
            self.skipTest("the host keeps that zone's time: the case could not tell them apart")
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        result = run(self.fx, answers("1", path, "1", "", ""))
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["MD5"]), 1,
                              single=True)


class SingleFileBranchTest(ProgramTestCase):
    def test_one_file_takes_the_single_file_branch(self):
        cases = [
            # name, mode, tree, displays, megabytes shown
            ("directory with one file", "2", {"one/only.txt": b"x" * 1536}, ["only.txt"], "0.0"),
            ("tree with one file", "3", {"one/a/b/deep.txt": b"y" * 100}, ["/a/b/deep.txt"], "0.0"),
            ("empty file", "1", {"one/empty": b""}, ["empty"], "0.0"),
            ("five million bytes", "1", {"one/big.bin": b"z" * 5_000_000}, ["big.bin"], "4.8"),
        ]
        for name, mode, tree, displays, megabytes in cases:
            with self.subTest(name):
                self.fresh_fixture()
                for rel, data in tree.items():
                    path = self.fx.write(rel, data)
                one = self.fx.path("one")
                typed = path if mode == "1" else one
                out = self.fx.mkdir("out")
                relative = [""] if mode == "3" else []
                result = run(self.fx, answers(mode, typed, *relative, "12", out, ""))
                dialogue = (MODE_MENU + (PATH_FILE if mode == "1" else PATH_DIR)
                            + (RELATIVE_QUESTION if relative else "") + ALGORITHM_MENU
                            + phase2(one) + store_prompt(1))
                self.assert_completed(result, dialogue, out, out,
                                      records([(displays[0], path)], ["BLAKE2s"]), 1, single=True)
                m = THROUGHPUT_RE.search(result.out)
                self.assertEqual(m.group(1), megabytes)
                if not tree[next(iter(tree))]:
                    self.assertEqual(m.group(3), "0.0")


class ChunkBoundaryTest(ProgramTestCase):
    """Files are read in chunks of 16 MiB: sizes on either side of one chunk and
    past three, each digest checked against hashlib and b3sum."""

    CHUNK = 16 * 1024 * 1024

    def test_files_around_and_beyond_the_chunk_size(self):
        sizes = [self.CHUNK - 1, self.CHUNK, self.CHUNK + 1, 3 * self.CHUNK + 5]
        names = ["%d.bin" % size for size in sizes]  # in list order
        for name, size in zip(names, sizes):
            self.fx.write("d/" + name, os.urandom(size))
        d = self.fx.path("d")
        every = ",".join(str(n) for n in range(1, 14))
        recs = records([(n, os.path.join(d, n)) for n in names], ALGORITHMS)
        cases = [
            ("batch", "2", d, names),
            ("single file", "1", os.path.join(d, names[-1]), names[-1:]),
        ]
        for name, mode, typed, listed in cases:
            with self.subTest(name):
                out = self.fx.mkdir("out-" + mode)
                result = run(self.fx, answers(mode, typed, "14", every, out, ""))
                dialogue = (MODE_MENU + (PATH_FILE if mode == "1" else PATH_DIR)
                            + ALGORITHM_MENU + SEVERAL_PROMPT + phase2(d)
                            + store_prompt(13 * len(listed)))
                self.assert_completed(result, dialogue, out, out,
                                      [r for r in recs if r[2] in listed], len(listed),
                                      single=mode == "1")


class EmptyListTest(ProgramTestCase):
    def test_nothing_to_hash_ends_quietly(self):
        def only_subdirectories(fx):
            fx.mkdir("in", "sub")
            fx.write("in/sub/below.txt", "not listed")
            os.symlink("sub", fx.path("in", "dirlink"))
            os.symlink("missing", fx.path("in", "broken"))
            add_fifo(fx.path("in", "fifo"))

        def tree_without_files(fx):
            fx.mkdir("in", "a", "b")
            fx.mkdir("in", "c")
            add_fifo(fx.path("in", "a", "fifo"))

        cases = [
            ("empty directory", "2", lambda fx: fx.mkdir("in")),
            ("only subdirectories and non-files", "2", only_subdirectories),
            ("tree without files", "3", tree_without_files),
        ]
        for name, mode, build in cases:
            with self.subTest(name):
                self.fresh_fixture()
                build(self.fx)
                src = self.fx.path("in")
                relative = [""] if mode == "3" else []
                result = run(self.fx, answers(mode, src, *relative, "1", "", ""))
                dialogue = (MODE_MENU + PATH_DIR + (RELATIVE_QUESTION if relative else "")
                            + ALGORITHM_MENU + phase2(src) + EMPTY_LIST)
                self.assertEqual(self.assert_banner(result), dialogue)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.status, 0)
                self.assert_no_output_files(src)
                self.assertFalse(os.path.lexists(os.path.join(src, PROBE_FILE_NAME)))
                self.assertEqual(os.listdir(self.fx.tmp), [])


class TemporaryStoreTest(ProgramTestCase):
    def _fallback_run(self, tmpdir):
        path = self.fx.write("d/f.txt", "f" * 5000)
        d = self.fx.path("d")
        result = run(self.fx, answers("1", path, "3", "", "2"), tmpdir=tmpdir)
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["SHA-224"]),
                              1, single=True, after_store=TEMP_FALLBACK)

    def test_store_file_is_removed_after_success(self):
        for n in range(3):
            self.fx.write("d/%d.txt" % n, str(n) * 100)
        d = self.fx.path("d")
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("2", d, "5", out, "2"))
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(3)
        files = [("%d.txt" % n, self.fx.path("d", "%d.txt" % n)) for n in range(3)]
        self.assert_completed(result, dialogue, out, out, records(files, ["SHA-384"]), 3,
                              single=False)
        self.assertEqual(os.listdir(self.fx.tmp), [])

    @unittest.skipIf(WINDOWS, UNDER_WINE_NO_REPARSE_POINTS)
    def test_planted_link_is_not_followed(self):
        victim = self.fx.write("victim.txt", "precious")
        tmpdir = self.fx.mkdir("t2")
        os.symlink(victim, os.path.join(tmpdir, TEMP_FILE_NAME))
        self._fallback_run(tmpdir)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"precious")

    @unittest.skipIf(WINDOWS, "a Unix lock does not bind a Windows program, which keeps a second "
                              "run out through its share mode instead")
    def test_file_locked_by_another_run_is_left_alone(self):
        tmpdir = self.fx.mkdir("t2")
        busy = os.path.join(tmpdir, TEMP_FILE_NAME)
        with open(busy, "wb") as holder:
            holder.write(b"another run\n")
            holder.flush()
            fcntl.flock(holder.fileno(), fcntl.LOCK_EX)
            self._fallback_run(tmpdir)
        with open(busy, "rb") as f:
            self.assertEqual(f.read(), b"another run\n")

    def test_temporary_directory_missing_or_not_a_directory(self):
        not_dir = self.fx.write("plain-file", "x")
        for tmpdir in (self.fx.path("no-such-dir"), not_dir):
            with self.subTest(tmpdir=os.path.basename(tmpdir)):
                self.clear_outputs(self.fx.path("d"))
                self._fallback_run(tmpdir)


if __name__ == "__main__":
    unittest.main()
