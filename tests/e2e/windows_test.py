"""Whole runs with paths typed the Windows way: drive letters and backslashes,
and a path pasted from Explorer's "Copiar como caminho" in double quotes. Then
the console: a run on a console (under Wine, a pseudo-terminal), and the exact
bytes of redirected output."""

import os
import re
import time
import unittest

from harness import *


@unittest.skipUnless(WINDOWS, "Windows conventions: the program under test is not a Windows build")
class WindowsPathTest(ProgramTestCase):
    def test_directory_typed_or_pasted(self):
        self.fx.write("R/a.txt", "a")
        self.fx.write("R/sub/b.txt", "b")
        r = windows_path(self.fx.path("R"))
        cases = [
            # answer, the path as the program shows it
            (r, r),
            ('"%s"' % r, r),                  # one pair of enclosing quotes goes
            ('  "%s"\t' % r, r),              # after the white-space trim
            (r + "\\", r + "\\"),
        ]
        # The listing joins with backslashes; display paths show slashes.
        files = [("a.txt", self.fx.path("R/a.txt")), ("/sub/b.txt", self.fx.path("R/sub/b.txt"))]
        for answer, shown in cases:
            with self.subTest(answer=answer):
                self.clear_outputs(self.fx.path("R"))
                result = run(self.fx, answers("3", answer, "", "1", "", ""))
                dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                            + phase2(shown) + store_prompt(2))
                self.assert_completed(result, dialogue, shown, self.fx.path("R"),
                                      records(files, ["MD5"]), 2, single=False)

    def test_file_typed_with_drive_letter(self):
        path = self.fx.write("d/f.txt", "f")
        d = windows_path(self.fx.path("d"))
        out = self.fx.mkdir("saida")
        result = run(self.fx, answers("1", '"%s"' % windows_path(path), "1", '"saida"', ""))
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)
        self.assert_completed(result, dialogue, "saida", out, records([("f.txt", path)], ["MD5"]),
                              1, single=True)

    def test_quotes_that_do_not_enclose_the_path_stay(self):
        self.fx.write("R/a.txt", "a")
        r = windows_path(self.fx.path("R"))
        stdin = answers("2", '"%s' % r, '%s"' % r, '""%s""' % r)
        result = run(self.fx, stdin)
        self.assert_failed(result, MODE_MENU + PATH_DIR + (NOT_A_DIR + PATH_DIR) * 3,
                           READ_ERROR_EOF)


# The names that Windows resolves as devices when they are typed, with or
# without an extension.
DOS_DEVICES = (["CON", "PRN", "AUX", "NUL"] + ["COM%d" % n for n in range(1, 10)]
               + ["LPT%d" % n for n in range(1, 10)] + ["COM¹", "COM²", "COM³", "LPT¹", "LPT²", "LPT³"])


def walk_order(root, below=""):
    """The relative paths of the files under `root` in the order of a recursive
    run: each directory's files by lower-cased name, then each subdirectory."""
    here = os.path.join(root, below)
    names = sorted(os.listdir(here), key=str.lower)
    files = [below + n for n in names if os.path.isfile(os.path.join(here, n))]
    for n in names:
        if os.path.isdir(os.path.join(here, n)):
            files += walk_order(root, below + n + "/")
    return files


@unittest.skipUnless(WINDOWS, "Windows names: the program under test is not a Windows build")
class WindowsNamesTest(ProgramTestCase):
    """Names that NTFS holds but that a typed path could not reach: trailing
    dots and spaces, which the system strips from a typed path, and device
    names, which it turns into the device. Trees copied from Linux, a NAS or
    an archive have them; each file must be hashed as itself."""

    def assert_each_hashed_as_itself(self, root, expected_count):
        rels = walk_order(root)
        self.assertEqual(len(rels), expected_count, rels)
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("3", windows_path(root), "s", "1", out, ""))
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                    + phase2(windows_path(root)) + store_prompt(len(rels)))
        files = [(("/" + rel) if "/" in rel else rel, os.path.join(root, rel)) for rel in rels]
        self.assert_completed(result, dialogue, out, out, records(files, ["MD5"]), len(rels),
                              single=False)

    def test_dots_spaces_and_device_names_at_every_level(self):
        r = self.fx.mkdir("R")
        names = ["x", "x.", "x..", "y", "y ", "y  ", "z. .", "com", "nul_", "CONIN$"]
        for i, device in enumerate(DOS_DEVICES):
            names += [device.lower() if i % 2 else device, device + ".txt"]
        for name in names:
            self.fx.write("R/dev/" + name, "conteúdo de %r" % name)
        for rel in ("sub./f", "sp /g.", "sp /in ner./aux", "devdirs/con/a", "devdirs/aux.d/b",
                    "devdirs/COM1 ./nul.txt", "devdirs/lpt¹/c"):
            self.fx.write("R/" + rel, "conteúdo de " + rel)
        self.assert_each_hashed_as_itself(r, len(names) + 7)

    def test_long_paths_below_such_names(self):
        # Over 260 characters (Windows' limit without the "\\?\" form) and
        # below the host's 4,096 (Wine's own limit).
        r = self.fx.mkdir("R")
        rel = ""
        for level in range(12):
            if level % 2:
                name = ["nul", "com1.x ", "aux", "lpt3."][level // 2 % 4]
            else:
                name = "d%02d%s%s" % (level, "n" * 50, ". "[level // 2 % 2])
            rel += name + "/"
            if level in (3, 7, 11):
                self.fx.write("R/" + rel + "f.", "depth %d" % level)
        self.assertGreater(len(windows_path(os.path.join(r, rel))), 300)
        self.assert_each_hashed_as_itself(r, 3)


@unittest.skipUnless(WINDOWS, "Windows names: the program under test is not a Windows build")
class WindowsTypedNamesTest(ProgramTestCase):
    """Typed paths that the system would rewrite: a long-path prefix spelled
    with other slashes, a last name with a trailing dot or space, a last name
    that reads as a device. Each names the entry of its exact name where the
    folder holds one, as trees copied from Linux or a NAS do."""

    def test_other_spellings_of_the_long_prefix_leave_listed_names_as_they_are(self):
        names = ["x", "x.", "y", "y "]
        for name in names:
            self.fx.write("t/" + name, "conteúdo de %r" % name)
        self.fx.write("t/s./f", "abaixo de s.")
        t = self.fx.path("t")
        drive_path = windows_path(t)[2:]  # "\tmp\...": the path on Z:
        for prefix in ("//?/Z:" + drive_path.replace("\\", "/"), "\\\\?/Z:" + drive_path,
                       "/\\?\\Z:" + drive_path):
            for mode, walked in [("2", names), ("3", names + ["s./f"])]:
                with self.subTest(prefix=prefix, mode=mode):
                    self.clear_outputs(t)
                    relative = ["s"] if mode == "3" else []
                    result = run(self.fx, answers(mode, prefix, *relative, "1", "", ""))
                    dialogue = (MODE_MENU + PATH_DIR + (RELATIVE_QUESTION if relative else "")
                                + ALGORITHM_MENU + phase2(prefix) + store_prompt(len(walked)))
                    files = [(("/" + rel) if "/" in rel else rel, os.path.join(t, rel))
                             for rel in walk_order(t) if rel in walked]
                    self.assert_completed(result, dialogue, prefix, t, records(files, ["MD5"]),
                                          len(walked), single=False)

    def test_file_mode_hashes_the_file_of_the_typed_name(self):
        names = ["x", "x.", "y", "y ", "z", "aux", "nul.log", "con.txt", "COM1"]
        for name in names:
            self.fx.write("t/" + name, "conteúdo de %r" % name)
        t = self.fx.path("t")
        shown = windows_path(t)
        cases = [
            # answer, the name the records show, the file hashed (None: the device)
            ("x.", "x.", "x."),
            ('"%s"', "y ", "y "),            # quoted, as the trim would take the space
            ("aux", "aux", "aux"),
            ("nul.log", "nul.log", "nul.log"),
            ("con.txt", "con.txt", "con.txt"),
            ("com1", "com1", "COM1"),
            ("z.", "z.", "z"),               # no "z.": the system's reading of it
            ("nul", "nul", None),            # a device with no such file beside it
        ]
        for answer, display, hashed in cases:
            with self.subTest(answer=answer):
                self.clear_outputs(t)
                typed = ('"%s"' % (shown + "\\y ")) if answer == '"%s"' else shown + "\\" + answer
                result = run(self.fx, answers("1", typed, "1", "", ""))
                dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(shown) + store_prompt(1)
                recs = (records([(display, os.path.join(t, hashed))], ["MD5"]) if hashed
                        else [(digest("MD5", b""), "MD5", display)])
                self.assert_completed(result, dialogue, shown, t, recs, 1, single=True)


def dos_attributes(path, value):
    """Sets a directory's DOS attributes as Wine keeps them: 0x2 hidden,
    0x4 system."""
    os.setxattr(path, "user.DOSATTRIB", b"0x%x" % value)


@unittest.skipUnless(WINDOWS, "Windows attributes: the program under test is not a Windows build")
class WindowsSystemDirectoriesTest(ProgramTestCase):
    """A drive root holds System Volume Information, a user's folder holds
    hidden junctions such as "Minhas Músicas"; both carry the hidden and the
    system attribute and refuse to be listed. A walk steps over them; any other
    refusal still ends the run. Under Wine, as a user who owns the tree: a
    directory of mode 444 shows its DOS attributes (user.DOSATTRIB) while its
    listing is refused with access denied."""

    HIDDEN, SYSTEM = 0x2, 0x4

    def setUp(self):
        super().setUp()
        self.needs_user(under_wine=True)

    def tree(self, attributes, mode):
        """R with a.txt, open/b.txt and guarded/c.txt, guarded having the DOS
        attributes and the mode given."""
        for rel in ("a.txt", "open/b.txt", "guarded/c.txt"):
            self.fx.write("R/" + rel, rel)
        guarded = self.fx.path("R", "guarded")
        dos_attributes(guarded, attributes)
        os.chmod(guarded, mode)  # the fixture's clean-up gives the mode back
        return self.fx.path("R"), guarded

    def run_walk(self, r):
        out = self.fx.mkdir("out")
        return out, run(self.fx, answers("3", windows_path(r), "s", "1", out, ""), as_user=True)

    def test_the_systems_own_closed_directories_are_stepped_over(self):
        for name, attributes, mode, walked in [
                ("hidden and system, closed", self.HIDDEN | self.SYSTEM, 0o444, ["a.txt", "open/b.txt"]),
                ("hidden and system, open", self.HIDDEN | self.SYSTEM, 0o755,
                 ["a.txt", "guarded/c.txt", "open/b.txt"])]:
            with self.subTest(name):
                self.fresh_fixture()
                r, _ = self.tree(attributes, mode)
                out, result = self.run_walk(r)
                shown = windows_path(r)
                dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(shown)
                            + store_prompt(len(walked)))
                files = [(("/" + rel) if "/" in rel else rel, self.fx.path("R", rel)) for rel in walked]
                self.assert_completed(result, dialogue, out, out, records(files, ["MD5"]),
                                      len(walked), single=False)

    def test_every_other_refusal_ends_the_run(self):
        for name, attributes in [("no attributes", 0), ("hidden only", self.HIDDEN),
                                 ("system only", self.SYSTEM)]:
            with self.subTest(name):
                self.fresh_fixture()
                r, guarded = self.tree(attributes, 0o444)
                out, result = self.run_walk(r)
                dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                            + phase2(windows_path(r)))
                self.assert_failed(result, dialogue, "\nERRO: Falha ao ler diretório: %s: %s\n"
                                   % (windows_path(guarded), EACCES))
                self.assert_no_output_files(out)

    def test_a_closed_system_directory_typed_as_the_input_ends_the_run(self):
        _, guarded = self.tree(self.HIDDEN | self.SYSTEM, 0o444)
        out = self.fx.mkdir("out")
        typed = windows_path(guarded)
        for mode, report in [("3", "Falha ao ler diretório: %s" % typed),
                             ("2", "Falha ao ler diretório.")]:
            with self.subTest(mode=mode):
                stdin = answers(mode, typed, *(["s"] if mode == "3" else []), "1", out, "")
                result = run(self.fx, stdin, as_user=True)
                # Nothing can be written there either: the output directory is asked for.
                dialogue = (MODE_MENU + PATH_DIR + (RELATIVE_QUESTION if mode == "3" else "")
                            + ALGORITHM_MENU + phase1_intro(typed) + OUTPUT_PROMPT + phase2(out))
                self.assert_failed(result, dialogue, "\nERRO: %s: %s\n" % (report, EACCES))
                self.assert_no_output_files(out)


@unittest.skipUnless(WINDOWS, "the Windows temporary directory: the program under test is not a Windows build")
class WindowsTemporaryDirectoryTest(ProgramTestCase):
    def test_a_failing_query_falls_back_to_memory_and_writes_nothing_here(self):
        # Wine's GetTempPathW fails for a TMP longer than MAX_PATH.
        long_tmp = self.fx.mkdir("tmp", "t" * 200, "u" * 100)
        self.assertGreater(len(windows_path(long_tmp)), 260)
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        result = run(self.fx, answers("1", windows_path(path), "1", "", "2"), tmpdir=long_tmp)
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(windows_path(d)) + store_prompt(1)
        self.assert_completed(result, dialogue, windows_path(d), d, records([("f.txt", path)], ["MD5"]),
                              1, single=True, after_store=TEMP_FALLBACK)
        for directory in (self.fx.root, d, long_tmp):
            self.assertFalse(os.path.lexists(os.path.join(directory, TEMP_FILE_NAME)), directory)


# The bar's last drawing on the console, after any earlier ones on the same line.
BATCH_BAR_END_RE = re.compile(r"[^\n]*  Hashes calculados\. Gravando arquivos\.\.\. "
                              r"\[\d\d:\d\d:\d\d\] 2/2 \([\d,.]+/s\)\x1b\[K\n")


@unittest.skipUnless(WINDOWS, "the Windows console: the program under test is not a Windows build")
class WindowsConsoleTest(ProgramTestCase):
    def two_files_in(self, name):
        """A directory `name` holding two files with accented names, as the dialogue types it."""
        files = [(display, self.fx.write("%s/%s" % (name, display), display))
                 for display in ("ação.txt", "日記.txt")]
        return windows_path(self.fx.path(name)), records(files, ["MD5"])

    def test_dialogue_typed_on_a_console(self):
        # Beyond Latin-1 and the Windows code pages: a code page would lose Ω and 日.
        name = "Pasta ç ã Ω€日"
        typed, recs = self.two_files_in(name)
        session = ConsoleSession(self.fx)
        for prompt, answer in [("Escolha (1/2/3): ", "2"), (PATH_DIR, typed),
                               ("Escolha (1..14): ", "1"), (OUTPUT_PROMPT, ""),
                               ("Escolha (1/2) [1]: ", "")]:
            session.wait_for(prompt)
            session.type(answer)
        result = session.finish()
        self.assertEqual(result.status, 0, result.out)
        stamp = self.assert_output_files(result, self.fx.path(name), recs)
        # The console echoes each answer after its prompt; the bar shares the screen.
        dialogue = (MODE_MENU + "2\n" + PATH_DIR + typed + "\n" + ALGORITHM_MENU + "1\n"
                    + phase2(typed) + "\n" + store_prompt(2) + "\n"
                    + found_block(2, shown_join(typed, "checksum_%s.txt" % stamp),
                                  shown_join(typed, "checksum_%s.csv" % stamp)))
        rest = self.assert_banner(result)
        self.assertEqual(rest[:len(dialogue)], dialogue)
        self.assertTrue(rest.endswith(DONE), rest)
        bar = rest[len(dialogue):-len(DONE)]
        self.assertTrue(BATCH_BAR_END_RE.fullmatch(bar), repr(bar))

    def test_path_beyond_the_basic_plane_pasted_with_the_answers(self):
        # Wine shows characters beyond the Basic Multilingual Plane as two U+FFFD
        # (its fault, not the program's), so only the run's outcome is checked:
        # the path, a surrogate pair from the console, reached the directory.
        name = "Pasta 😀"
        typed, recs = self.two_files_in(name)
        session = ConsoleSession(self.fx)
        session.wait_for("Escolha (1/2/3): ")
        session.type("\r".join(["2", typed, "1", "", ""]))  # all lines ahead of the reads
        result = session.finish()
        self.assertEqual(result.status, 0, result.out)
        self.assert_output_files(result, self.fx.path(name), recs)
        self.assertTrue(result.out.endswith(DONE), result.out)

    def test_ctrl_c_ends_the_run_at_once(self):
        # Not even a question with a default may take Ctrl+C for an empty answer.
        mode, path = ("Escolha (1/2/3): ", "3"), (PATH_DIR, "R")
        cases = [(RELATIVE_QUESTION, [mode, path]),
                 ("Escolha (1/2) [1]: ", [("Escolha (1/2/3): ", "2"), path,
                                          ("Escolha (1..14): ", "1"), (OUTPUT_PROMPT, "")])]
        for question, dialogue in cases:
            with self.subTest(question=question):
                self.fresh_fixture()
                self.two_files_in("R")
                session = ConsoleSession(self.fx)
                for prompt, answer in dialogue:
                    session.wait_for(prompt)
                    session.type(answer)
                session.wait_for(question)
                result = session.interrupt()
                self.assertNotIn(result.status, (0, 1), result.out)
                shown = result.stdout
                after = shown[shown.rfind(question.encode()) + len(question.encode()):]
                self.assertEqual(after.strip(b"^C\r\n "), b"", result.out)
                self.assert_no_output_files(self.fx.path("R"))

    def test_ctrl_c_ignored_for_the_program_leaves_the_question_waiting(self):
        # Started so (start /b, a parent's inherited flag), the program gets
        # no Ctrl+C handler call, while the console still aborts its read: the
        # question waits for its answer again, and the run goes on.
        _, recs = self.two_files_in("R")
        session = ConsoleSession(self.fx, start_as="c")
        session.wait_for("Escolha (1/2/3): ")
        for _ in range(3):  # at least one lands in a read that has begun
            session.press_ctrl_c()
            time.sleep(0.4)
        for prompt, answer in [(None, "2"), (PATH_DIR, "R"), ("Escolha (1..14): ", "1"),
                               (OUTPUT_PROMPT, ""), ("Escolha (1/2) [1]: ", "")]:
            if prompt:
                session.wait_for(prompt)
            session.type(answer)
        result = session.finish()
        self.assertEqual(result.status, 0, result.out)
        self.assert_output_files(result, self.fx.path("R"), recs)
        self.assertTrue(result.out.endswith(DONE), result.out)

    def test_output_on_a_console_handle_opened_for_writing_only_is_text(self):
        # The console's mode cannot be read through such a handle (a parent
        # opened CONOUT$ for writing): UTF-8 written to it as bytes would show
        # in the console's code page.
        session = ConsoleSession(self.fx, start_as="w")
        session.wait_for("Escolha (1/2/3): ")
        session.type("\x1a")
        result = session.finish()
        self.assertEqual(self.assert_banner(result), MODE_MENU + "^Z\n" + READ_ERROR_EOF)
        self.assertEqual(result.status, 1)

    def test_the_console_mode_changed_for_the_bar_is_given_back(self):
        # The console is the shell's: what the program sets for its bar (escape
        # sequences) must not stay set for the programs started after it.
        helper = os.environ.get("QUENVALE_CONSOLE_MODE")
        if not helper:
            self.skipTest("QUENVALE_CONSOLE_MODE is not set")
        self.two_files_in("R")
        with open(self.fx.path("answers.txt"), "wb") as f:
            f.write(answers("2", "R", "1", "", ""))
        # Wine quotes the command line itself: these paths hold no spaces.
        mode = windows_path(os.path.abspath(helper))
        run_program = '%s < answers.txt > saida.txt' % windows_path(program())
        session = ConsoleSession(self.fx, argv=["cmd", "/c", " & ".join([mode, run_program, mode])])
        result = session.finish()
        self.assertEqual(result.status, 0, result.out)
        with open(self.fx.path("saida.txt"), "rb") as f:
            self.assertTrue(f.read().endswith(DONE.encode()))
        modes = re.findall(rb"modo do console: (\d+)", result.stdout)
        self.assertEqual(len(modes), 2, result.out)
        self.assertEqual(modes[0], modes[1], result.out)
        self.assertIn(b"Hashes calculados", result.stdout)  # the bar was drawn there

    def test_ctrl_z_ends_console_input(self):
        session = ConsoleSession(self.fx)
        session.wait_for("Escolha (1/2/3): ")
        session.type("\x1a")
        result = session.finish()
        self.assertEqual(self.assert_banner(result), MODE_MENU + "^Z\n" + READ_ERROR_EOF)
        self.assertEqual(result.status, 1)

    def test_redirected_output_is_utf8_bytes_with_bare_line_feeds(self):
        path = self.fx.write("Pasta ç/ação.txt", "a")
        d = windows_path(self.fx.path("Pasta ç"))
        result = run(self.fx, answers("1", windows_path(path), "1", "", ""))
        self.assert_completed(result, MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d)
                              + store_prompt(1), d, self.fx.path("Pasta ç"),
                              records([("ação.txt", path)], ["MD5"]), 1, single=True)
        # The bytes themselves, spelled out: no byte order mark, no "\r", UTF-8.
        out = result.stdout
        self.assertTrue(out.startswith(b"=== Quenvale (C++) - Vers\xc3\xa3o: "
                                       + VERSION.encode("ascii") + b" ===\n-- "), out[:80])
        self.assertNotIn(b"\r", out)
        self.assertIn(b"\n\nVoc\xc3\xaa quer calcular", out)
        self.assertIn(b"(Enter = padr\xc3\xa3o: Z:\\", out)
        self.assertIn(b"\\Pasta \xc3\xa7\\checksum_", out)
        self.assertTrue(out.endswith(b"/s)\n\nConclu\xc3\xaddo.\n"), out[-80:])
        failed = run(self.fx, answers("9"))
        self.assertEqual(failed.stderr, b"\nERRO: Falha ao ler entrada do usu\xc3\xa1rio.: "
                                        b"entrada padr\xc3\xa3o encerrada\n")
        self.assertIn(b": Op\xc3\xa7\xc3\xa3o inv\xc3\xa1lida. Tente novamente.\n\nVoc\xc3\xaa quer",
                      failed.stdout)
        self.assertNotIn(b"\r", failed.stdout)


if __name__ == "__main__":
    unittest.main()
