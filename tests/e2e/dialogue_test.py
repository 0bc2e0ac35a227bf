"""The console dialogue of whole runs: questions, refusals, defaults, end of input."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import *


class FullRunTest(ProgramTestCase):
    def test_file_mode(self):
        path = self.fx.write("docs/relatorio.txt", b"r" * 1536)
        docs = self.fx.path("docs")
        result = run(self.fx, answers("1", path, "1", "", ""))
        dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(docs)
                    + store_prompt(1))
        self.assert_completed(result, dialogue, docs, docs,
                              records([("relatorio.txt", path)], ["MD5"]), 1, single=True)

    def test_directory_mode_with_relative_output_directory(self):
        src = self.fx.mkdir("in")
        for name in ("B.txt", "a.txt", "C.txt"):
            self.fx.write("in/" + name, name * 100)
        self.fx.write("in/sub/x.txt", "below")   # not listed: one level only
        add_fifo(self.fx.path("in", "pipe"))     # not a regular file
        # The probe of the default replaces and removes a stale probe file
        # before the directory is listed.
        self.fx.write("in/" + PROBE_FILE_NAME, "stale")
        self.fx.mkdir("saida")
        result = run(self.fx, answers("2", src, "14", "13, 4", "saida", ""), cwd=self.fx.root)
        dialogue = (MODE_MENU + PATH_DIR + ALGORITHM_MENU + SEVERAL_PROMPT
                    + phase2(src) + store_prompt(6))
        files = [(n, self.fx.path("in", n)) for n in ("a.txt", "B.txt", "C.txt")]
        self.assert_completed(result, dialogue, "saida", self.fx.path("saida"),
                              records(files, ["BLAKE3", "SHA-256"]), 3, single=False)
        self.assertFalse(os.path.lexists(self.fx.path("in", PROBE_FILE_NAME)))

    def test_recursive_mode(self):
        # R holds z.txt, A/x.txt, A/C/y.txt, b/w.txt: own files first, then the
        # subtrees in lower-cased name order.
        cases = [
            # relative answer, path as typed (cwd is the fixture root), displays
            ("", "R", ["z.txt", "/A/x.txt", "/A/C/y.txt", "/b/w.txt"]),
            ("n", "R", ["z.txt", "x.txt", "y.txt", "w.txt"]),
            ("S", "R/", ["z.txt", "/A/x.txt", "/A/C/y.txt", "/b/w.txt"]),
            ("não", self.fx.path("R"), ["z.txt", "x.txt", "y.txt", "w.txt"]),
        ]
        on_disk = ["z.txt", "A/x.txt", "A/C/y.txt", "b/w.txt"]
        for rel in on_disk:
            self.fx.write("R/" + rel, "content of " + rel)
        for answer, typed, displays in cases:
            with self.subTest(relative=answer, typed=typed):
                self.clear_outputs(self.fx.path("R"))
                result = run(self.fx, answers("3", typed, answer, "4", "", ""), cwd=self.fx.root)
                dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                            + phase2(typed) + store_prompt(4))
                files = [(d, self.fx.path("R", rel)) for d, rel in zip(displays, on_disk)]
                self.assert_completed(result, dialogue, typed, self.fx.path("R"),
                                      records(files, ["SHA-256"]), 4, single=False)

    def test_bare_file_name_uses_working_directory(self):
        work = self.fx.mkdir("w")
        path = self.fx.write("w/nota.txt", "nota")
        result = run(self.fx, answers("1", "nota.txt", "2", "", ""), cwd=work)
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2("") + store_prompt(1)
        self.assert_completed(result, dialogue, "", work,
                              records([("nota.txt", path)], ["SHA-1"]), 1, single=True)

    def test_crlf_answers_with_surrounding_white_space(self):
        for rel in ("top.txt", "sub/deep.txt"):
            self.fx.write("R/" + rel, rel)
        out = self.fx.mkdir("out")
        # The last answer ends the input without any line end.
        stdin = answers("3", " \tR\t ", "n", "14", " 4 , 1 ", out, end="\r\n") + b"1"
        result = run(self.fx, stdin, cwd=self.fx.root)
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                    + SEVERAL_PROMPT + phase2("R") + store_prompt(4))
        files = [("top.txt", self.fx.path("R/top.txt")), ("deep.txt", self.fx.path("R/sub/deep.txt"))]
        self.assert_completed(result, dialogue, out, out,
                              records(files, ["SHA-256", "MD5"]), 2, single=False)

    def test_answers_saved_with_a_byte_order_mark(self):
        # Notepad and PowerShell's Set-Content -Encoding UTF8 begin the file with
        # one: the file's signature, not part of the first answer. Before any
        # later answer the same bytes are text, and the answer is refused.
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        bom = b"\xef\xbb\xbf"
        stdin = bom + answers("1", path, "4") + bom + answers("") + bom + answers("2", "")
        result = run(self.fx, stdin)
        dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d)
                    + phase2_not_dir(d) + store_prompt(1) + STORE_REFUSED + store_prompt(1))
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["SHA-256"]),
                              1, single=True)


class RefusalTest(ProgramTestCase):
    def test_every_question_refuses_and_asks_again(self):
        for rel in ("z.txt", "A/x.txt", "A/C/y.txt", "b/w.txt"):
            self.fx.write("R/" + rel, rel)
        root = self.fx.path("R")
        a_file = self.fx.path("R", "z.txt")
        # Pasted in quotes, a path that names nothing still names nothing.
        quoted = ['"/no/such/dir"']
        stdin = answers(
            "", "01", "+2", "4", "1.", " 3 ",                      # input mode
            "", "/no/such/dir", a_file, *quoted, "\t%s " % root,  # path
            "yes", "no", "si", "Não",                                  # relative
            "abc", "-1", "", "99999999999", "0", "15", "4294967295", "14",  # menu
            "", "   ", ",,,", "4 13", "14", "4,x,99,+4,13,",           # several
            "/no/such/dir",                                            # phase 2
            "01", "1x", "ram", "3", " 2 ",                             # store
        )
        result = run(self.fx, stdin)
        dialogue = (
            MODE_MENU + (INVALID_OPTION + MODE_MENU) * 5
            + PATH_DIR + EMPTY_PATH + PATH_DIR + (NOT_A_DIR + PATH_DIR) * (2 + len(quoted))
            + RELATIVE_QUESTION + (RELATIVE_REFUSED + RELATIVE_QUESTION) * 3
            + ALGORITHM_MENU + (INVALID_ENTRY + ALGORITHM_MENU) * 4
            + (INVALID_OPTION + ALGORITHM_MENU) * 3
            + SEVERAL_PROMPT + (SEVERAL_EMPTY + SEVERAL_PROMPT) * 2
            + (SEVERAL_NONE + SEVERAL_PROMPT) * 3
            + phase2(root) + phase2_not_dir(root)
            + store_prompt(8) + (STORE_REFUSED + store_prompt(8)) * 4
        )
        files = [(os.path.basename(r), self.fx.path("R", r))
                 for r in ("z.txt", "A/x.txt", "A/C/y.txt", "b/w.txt")]
        self.assert_completed(result, dialogue, root, root,
                              records(files, ["SHA-256", "BLAKE3"]), 4, single=False)

    def test_file_mode_refusals(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        stdin = answers("1", d, "/no/such/file", path, "01", path, "")
        result = run(self.fx, stdin)
        dialogue = (MODE_MENU + PATH_FILE + (NOT_A_FILE + PATH_FILE) * 2
                    + ALGORITHM_MENU + phase2(d) + phase2_not_dir(d) + store_prompt(1))
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["MD5"]),
                              1, single=True)

    def test_algorithm_answers_select(self):
        path = self.fx.write("d/f.bin", bytes(range(256)) * 3)
        d = self.fx.path("d")
        cases = [([str(n)], [ALGORITHMS[n - 1]]) for n in range(1, 14)] + [
            (["01"], ["MD5"]),
            (["+4"], ["SHA-256"]),
            (["007"], ["SHA3-224"]),
            (["\t12 "], ["BLAKE2s"]),
            (["14", "6"], ["SHA-512"]),
            (["14", "4,4,4"], ["SHA-256"]),
            (["14", "11,,10"], ["BLAKE2b", "SHA3-512"]),
        ]
        for menu_answers, selected in cases:
            with self.subTest(answers=menu_answers):
                self.clear_outputs(d)
                result = run(self.fx, answers("1", path, *menu_answers) + answers("", ""))
                dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU
                            + (SEVERAL_PROMPT if len(menu_answers) == 2 else "")
                            + phase2(d) + store_prompt(len(selected)))
                self.assert_completed(result, dialogue, d, d,
                                      records([("f.bin", path)], selected), 1, single=True)


def windows_home():
    """The user's profile folder under Wine, as the Windows program shows it
    and as this system reaches it."""
    harness._start_wine()
    done = subprocess.run([RUNNER, "cmd", "/c", "echo", "%USERPROFILE%"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, check=True, timeout=RUN_TIMEOUT)
    shown = done.stdout.decode().strip()
    drive, rest = shown.split(":\\", 1)
    here = os.path.join(os.environ["WINEPREFIX"], "drive_%s" % drive.lower(), *rest.split("\\"))
    return shown, here


class PastedPathTest(ProgramTestCase):
    """Paths as file managers and terminals paste them, and as shells read them."""

    def home(self):
        """A home folder for the runs, the environment that makes it theirs,
        and how "~" there is typed and shown. Under Wine, which sets the user's
        profile folder itself, a folder of this test's inside it."""
        if not WINDOWS:
            home = self.fx.mkdir("home")
            return home, {"HOME": home}, "~", home
        profile_shown, profile = windows_home()
        home = tempfile.mkdtemp(prefix="quenvale-e2e-", dir=profile)
        self.addCleanup(shutil.rmtree, home, True)
        name = os.path.basename(home)
        return home, {}, "~\\" + name, profile_shown + "\\" + name

    def test_each_reading_of_a_path_that_names_nothing_is_taken(self):
        home, env, tilde, home_shown = self.home()
        fotos = os.path.join(home, "Fotos 2024")
        for rel in ("a.jpg", "2024/b.jpg"):
            os.makedirs(os.path.dirname(os.path.join(fotos, rel)), exist_ok=True)
            with open(os.path.join(fotos, rel), "w") as f:
                f.write(rel)
        sep = "\\" if WINDOWS else "/"
        cases = [
            # answer, the directory as the program then shows it
            ("'%s'" % fotos, fotos),
            ('"%s"' % fotos, fotos),
            (tilde + sep + "Fotos 2024", home_shown + sep + "Fotos 2024"),
        ]
        if not WINDOWS:
            cases += [
                (fotos.replace(" ", "\\ "), fotos),
                ("~/Fotos\\ 2024", fotos),
                ("~/'Fotos 2024'", fotos),
            ]
        files = [("a.jpg", os.path.join(fotos, "a.jpg")),
                 ("/2024/b.jpg", os.path.join(fotos, "2024", "b.jpg"))]
        for answer, shown in cases:
            with self.subTest(answer=answer):
                self.clear_outputs(fotos)
                result = run(self.fx, answers("3", answer, "", "1", "", ""), env=env)
                dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                            + phase2(shown) + store_prompt(2))
                self.assert_completed(result, dialogue, shown, fotos, records(files, ["MD5"]), 2,
                                      single=False)

        # The home itself, and a file: its folder is the default output directory.
        c = os.path.join(home, "c.txt")
        with open(c, "w") as f:
            f.write("c")
        for mode, answer, shown in (("2", tilde, home_shown), ("1", "'%s'" % c, home)):
            with self.subTest(answer=answer):
                self.clear_outputs(home)
                result = run(self.fx, answers(mode, answer, "1", "", ""), env=env)
                dialogue = (MODE_MENU + (PATH_DIR if mode == "2" else PATH_FILE) + ALGORITHM_MENU
                            + phase2(shown) + store_prompt(1))
                self.assert_completed(result, dialogue, shown, home,
                                      records([("c.txt", c)], ["MD5"]), 1, single=True)

    def test_a_path_that_names_something_as_typed_is_taken_as_typed(self):
        # Folders whose names hold quotes, backslashes or a leading "~", each
        # beside what a reading of it would name.
        home, env, _, _ = self.home()
        os.makedirs(os.path.join(home, "home"))
        typed = ["'q'", "~", "~home", "~/home"] if not WINDOWS else ["'q'", "~", "~home"]
        if not WINDOWS:
            typed += ["a\\ b", '"d"']
        for name in typed + ["q", "a b", "d"]:
            self.fx.write(os.path.join("w", name, "own.txt"), name)
        work = self.fx.path("w")
        for name in typed:
            with self.subTest(name=name):
                self.clear_outputs(os.path.join(work, name))
                result = run(self.fx, answers("2", name, "1", "", ""), cwd=work, env=env)
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(name) + store_prompt(1)
                self.assert_completed(result, dialogue, name, os.path.join(work, name),
                                      records([("own.txt", os.path.join(work, name, "own.txt"))],
                                              ["MD5"]), 1, single=True)


class EndOfInputTest(ProgramTestCase):
    def test_questions_without_default_end_the_run(self):
        f = self.fx.write("d/f.txt", "f")
        r = self.fx.mkdir("R")
        cases = [
            ("mode", b"", MODE_MENU),
            ("mode after a refusal", b"4\n", MODE_MENU + INVALID_OPTION + MODE_MENU),
            ("file path", b"1\n", MODE_MENU + PATH_FILE),
            ("directory path after a refusal", b"2\n\n",
             MODE_MENU + PATH_DIR + EMPTY_PATH + PATH_DIR),
            ("menu after the relative default", answers("3", r),
             MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU),
            ("menu", answers("1", f), MODE_MENU + PATH_FILE + ALGORITHM_MENU),
            ("menu after a refusal", answers("1", f, "0"),
             MODE_MENU + PATH_FILE + ALGORITHM_MENU + INVALID_OPTION + ALGORITHM_MENU),
            ("several", answers("1", f, "14"),
             MODE_MENU + PATH_FILE + ALGORITHM_MENU + SEVERAL_PROMPT),
            ("several after a refusal", answers("1", f, "14", ",,,"),
             MODE_MENU + PATH_FILE + ALGORITHM_MENU + SEVERAL_PROMPT + SEVERAL_NONE
             + SEVERAL_PROMPT),
        ]
        for name, stdin, dialogue in cases:
            with self.subTest(name):
                result = run(self.fx, stdin)
                self.assert_failed(result, dialogue, READ_ERROR_EOF)
                self.assert_no_output_files(self.fx.path("d"), r)

    def test_questions_with_default_take_it(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        result = run(self.fx, answers("1", path, "3"))
        dialogue = MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["SHA-224"]),
                              1, single=True)


class InvalidUtf8Test(ProgramTestCase):
    def test_answer_that_is_not_utf8_ends_the_run(self):
        f = self.fx.write("d/f.txt", "f")
        cases = [
            ("mode", b"\xff\n", MODE_MENU),
            ("path", b"1\nx\xc3(\n", MODE_MENU + PATH_FILE),
            ("store", answers("1", f, "1", "") + b"\xfe2\n",
             MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(self.fx.path("d"))
             + store_prompt(1)),
        ]
        for name, stdin, dialogue in cases:
            with self.subTest(name):
                result = run(self.fx, stdin)
                self.assert_failed(result, dialogue, READ_ERROR_UTF8)
                self.assert_no_output_files(self.fx.path("d"))

    def test_output_directory_question_falls_back(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        result = run(self.fx, answers("1", path, "1") + b"\xff\n" + answers(""))
        dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d)
                    + "Entrada inválida. Usando padrão: %s\n" % d + store_prompt(1))
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["MD5"]),
                              1, single=True)


if __name__ == "__main__":
    unittest.main()
