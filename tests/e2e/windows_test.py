"""Whole runs with paths typed the Windows way: drive letters and backslashes,
and a path pasted from Explorer's "Copiar como caminho" in double quotes."""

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


if __name__ == "__main__":
    unittest.main()
