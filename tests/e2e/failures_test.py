"""Runs that fail, or fall back, because of file permissions.

Root ignores permissions, so a root test runner runs the program as the
unprivileged user (harness: as_user).
"""

import os
import unittest

from harness import *


class PermissionTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.needs_user()

    def test_unreadable_file_in_a_batch_as_user(self):
        for store in ("1", "2"):
            with self.subTest(store=store):
                self.fresh_fixture()
                for name in ("a.txt", "b.txt", "c.txt"):
                    self.fx.write("d/" + name, name)
                os.chmod(self.fx.path("d", "b.txt"), 0)
                d = self.fx.path("d")
                out = self.fx.mkdir("out")
                result = run(self.fx, answers("2", d, "1", out, store), as_user=True)
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(3)
                report = ("\nERRO: Falha ao calcular hash de: %s: Não foi possível abrir o "
                          "arquivo.: %s\n" % (shown_join(d, "b.txt"), EACCES))
                self.assert_failed_after_listing(result, dialogue, out, 3, report)
                self.assert_no_output_files(out, d)
                # A store file created before the failure stays behind.
                self.assertEqual(os.path.exists(os.path.join(self.fx.tmp, TEMP_FILE_NAME)),
                                 store == "2")

    def test_unreadable_single_file_erases_its_bar_as_user(self):
        path = self.fx.write("d/secret.txt", "s" * 4096)
        os.chmod(path, 0)
        d = self.fx.path("d")
        result = run(self.fx, answers("1", path, "1", "", ""), as_user=True, pty_stderr=True)
        self.assert_erased_then_reported(
            result, "Calculando hash...", "\nERRO: Não foi possível abrir o arquivo.: %s\n" % EACCES)
        self.assertNotIn(b"Hash finalizado", result.stderr)
        self.assertTrue(self.assert_banner(result).startswith(
            MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1)))
        self.assertNotIn("Leitura+hash", result.out)
        self.assert_no_output_files(d)

    def test_unlistable_directories_as_user(self):
        def unreadable_subdirectory(fx):
            fx.write("R/a.txt", "a")
            fx.write("R/sub/x.txt", "x")
            os.chmod(fx.path("R", "sub"), 0)
            return "Falha ao ler diretório: %s" % fx.path("R", "sub")

        def unlistable_input(fx):
            fx.write("R/a.txt", "a")
            os.chmod(fx.path("R"), 0o333)  # writable, so the probe passes
            return "Falha ao ler diretório."

        cases = [("3", unreadable_subdirectory), ("2", unlistable_input)]
        for mode, build in cases:
            with self.subTest(build.__name__):
                self.fresh_fixture()
                context = build(self.fx)
                r = self.fx.path("R")
                relative = ["n"] if mode == "3" else []
                result = run(self.fx, answers(mode, r, *relative, "1", "", ""), as_user=True)
                dialogue = (MODE_MENU + PATH_DIR + (RELATIVE_QUESTION if relative else "")
                            + ALGORITHM_MENU + phase2(r))
                self.assert_failed(result, dialogue, "\nERRO: %s: %s\n" % (context, EACCES))
                os.chmod(r, 0o755)
                self.assert_no_output_files(r)

    def test_read_only_default_directory_as_user(self):
        self.fx.write("R/a.txt", "a")
        self.fx.write("R/sub/b.txt", "b")
        r = self.fx.path("R")
        also_read_only = self.fx.mkdir("ro")
        a_file = self.fx.write("file.txt", "not a directory")
        w = self.fx.mkdir("w")
        os.chmod(r, 0o555)
        os.chmod(also_read_only, 0o555)
        stdin = answers("3", r, "", "1", "", "/no/such/dir", a_file, also_read_only, w, "", "")
        result = run(self.fx, stdin, as_user=True)
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU
                    + phase1_intro(r) + OUTPUT_PROMPT
                    + PHASE1_EMPTY + OUTPUT_PROMPT + PHASE1_NOT_DIR + OUTPUT_PROMPT
                    + PHASE1_NOT_DIR + OUTPUT_PROMPT + PHASE1_NOT_WRITABLE + OUTPUT_PROMPT
                    + phase2(w) + store_prompt(2))
        # Display paths stay relative to the input directory.
        files = [("a.txt", self.fx.path("R/a.txt")), ("/sub/b.txt", self.fx.path("R/sub/b.txt"))]
        self.assert_completed(result, dialogue, w, w, records(files, ["MD5"]), 2, single=False)
        self.assert_no_output_files(r)

    def test_end_of_input_while_asking_for_a_writable_directory_as_user(self):
        self.fx.write("R/a.txt", "a")
        r = self.fx.path("R")
        os.chmod(r, 0o555)
        result = run(self.fx, answers("2", r, "1", "/no/such/dir"), as_user=True)
        dialogue = (MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase1_intro(r) + OUTPUT_PROMPT
                    + PHASE1_NOT_DIR + OUTPUT_PROMPT)
        self.assert_failed(result, dialogue, READ_ERROR_EOF)

    def test_read_only_answer_falls_back_to_the_default_as_user(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        read_only = self.fx.mkdir("ro")
        os.chmod(read_only, 0o555)
        result = run(self.fx, answers("1", path, "1", read_only, ""), as_user=True)
        dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + phase2_not_writable(d)
                    + store_prompt(1))
        self.assert_completed(result, dialogue, d, d, records([("f.txt", path)], ["MD5"]), 1,
                              single=True)
        self.assert_no_output_files(read_only)

    def test_unwritable_temporary_directory_as_user(self):
        for n in range(2):
            self.fx.write("d/%d.txt" % n, "%d" % n)
        d = self.fx.path("d")
        os.chmod(self.fx.tmp, 0o555)
        result = run(self.fx, answers("2", d, "8", "", "2"), as_user=True)
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
        files = [("%d.txt" % n, self.fx.path("d", "%d.txt" % n)) for n in range(2)]
        self.assert_completed(result, dialogue, d, d, records(files, ["SHA3-256"]), 2,
                              single=False, after_store=TEMP_FALLBACK)
        self.assertEqual(os.listdir(self.fx.tmp), [])

    def test_output_directory_turns_read_only_before_writing_as_user(self):
        cases = [("1", "Falha ao escrever %(txt)s"), ("2", "Falha ao criar %(txt)s")]
        for store, context in cases:
            with self.subTest(store=store):
                self.fresh_fixture()
                for name in ("a.txt", "b.txt"):
                    self.fx.write("d/" + name, name)
                d = self.fx.path("d")
                out = self.fx.mkdir("out")
                session = Session(self.fx, as_user=True)
                session.send(answers("2", d, "1", out))
                session.wait_for("Escolha (1/2) [1]: ")
                os.chmod(out, 0o555)  # the probe passed; the final write cannot
                session.send(answers(store))
                result = session.finish()
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
                report = ("\nERRO: Falha ao finalizar gravação dos arquivos de saída.: "
                          + context + ": " + EACCES + "\n")
                self.assert_failed_after_listing(result, dialogue, out, 2, report)
                self.assert_no_output_files(out)


class DigestLibraryTest(ProgramTestCase):
    """An OpenSSL configured to refuse every algorithm it has (a FIPS-only
    property with no FIPS provider): the run reports it, never a wrong digest."""

    def test_refused_algorithm_is_an_error_not_a_digest(self):
        if carries_own_digest_library():
            self.skipTest("this program's own digest library reads no configuration file")
        conf = self.fx.write("openssl.cnf", "openssl_conf = init\n[init]\nalg_section = evp\n"
                                            "[evp]\ndefault_properties = fips=yes\n")
        d = self.fx.path("d")
        for name in ("a.txt", "b.txt"):
            self.fx.write("d/" + name, name)
        out = self.fx.mkdir("out")
        result = run(self.fx, answers("2", d, "4", out, ""), env={"OPENSSL_CONF": conf})
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
        # Both files fail; whichever job records its error first is the one reported.
        failed = shown_join(d, "b.txt" if "b.txt" in result.err else "a.txt")
        self.assert_failed_after_listing(
            result, dialogue, out, 2,
            "\nERRO: Falha ao calcular hash de: %s: Falha interna do OpenSSL em EVP_MD_fetch "
            "(SHA-256): unsupported\n" % failed)
        self.assert_no_output_files(out, d)


if __name__ == "__main__":
    unittest.main()
