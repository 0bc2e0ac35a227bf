"""Whole runs with paths typed the Windows way: drive letters and backslashes,
and a path pasted from Explorer's "Copiar como caminho" in double quotes. Then
the console: a run on a console (under Wine, a pseudo-terminal), and the exact
bytes of redirected output."""

import re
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
        self.assertTrue(out.startswith(b"=== Quenvale (C++) - Vers\xc3\xa3o: 2026.2.25 ===\n-- "),
                        out[:80])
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
