"""The progress bar, with standard error on a pseudo-terminal."""

import os
import re
import unittest

from harness import *

BYTE_RATE = rb"\((\d+ B|\d+\.\d\d [KMGTPEZY]iB)/s\)"
ELAPSED = rb"\[\d\d:\d\d:\d\d\]"


class ProgressBarTest(ProgramTestCase):
    def test_byte_bar_of_one_file(self):
        cases = [
            ("only.txt", b"k" * 1536, rb"1\.50 KiB/1\.50 KiB"),
            ("empty", b"", rb"0 B/0 B"),
        ]
        for name, data, counts in cases:
            with self.subTest(name):
                self.fresh_fixture()
                path = self.fx.write("d/" + name, data)
                d = self.fx.path("d")
                result = run(self.fx, answers("2", d, "1", "", ""), pty_stderr=True)
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(1)
                self.assert_completed(result, dialogue, d, d, records([(name, path)], ["MD5"]),
                                      1, single=True, stderr_is_pty=True)
                self.assertRegex(result.stderr,
                                 rb" Hash finalizado\. " + ELAPSED + b" " + counts + b" " + BYTE_RATE)
                self.assertNotIn(b"Calculando hashes", result.stderr)
                self.assertNotIn(b"ERRO", result.stderr)

    def test_file_count_bar_of_a_batch(self):
        for count in (3, 200):
            with self.subTest(files=count):
                self.fresh_fixture()
                for i in range(count):
                    self.fx.write("d/%04d.txt" % i, "%d" % i)
                d = self.fx.path("d")
                out = self.fx.mkdir("out")
                result = run(self.fx, answers("2", d, "2", out, ""), pty_stderr=True)
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(count)
                files = [("%04d.txt" % i, self.fx.path("d", "%04d.txt" % i)) for i in range(count)]
                self.assert_completed(result, dialogue, out, out, records(files, ["SHA-1"]),
                                      count, single=False, stderr_is_pty=True)
                self.assertRegex(result.stderr,
                                 rb" Hashes calculados\. Gravando arquivos\.\.\. " + ELAPSED
                                 + b" %d/%d " % (count, count) + rb"\([\d,]+(\.\d+)?/s\)")
                self.assertNotIn(b"Hash finalizado", result.stderr)
                # Redraws are rate-limited, not one per file.
                draws = result.stderr.count(b"Calculando hashes...")
                self.assertLessEqual(draws, 10 + 20 * (result.ended - result.started))

    def test_failed_batch_erases_the_bar_before_the_report(self):
        # The ill-formed byte has no Windows form (UNDER_WINE_INVALID_NAMES).
        vanishing = b"b.txt" if WINDOWS else b"b\xff.txt"
        for name in (b"a.txt", vanishing, b"c.txt"):
            self.fx.write(b"d/" + name, name)
        d = self.fx.path("d")
        out = self.fx.mkdir("out")
        session = Session(self.fx, pty_stderr=True)
        session.send(answers("2", d, "1", out))
        session.wait_for("Escolha (1/2) [1]: ")
        os.remove(os.path.join(d.encode(), vanishing))  # listed, then gone before hashing
        session.send(answers("1"))
        result = session.finish()
        # The full path names the file; its ill-formed byte shows as U+FFFD.
        report = ("\nERRO: Falha ao calcular hash de: %s: Não foi possível abrir o arquivo.: %s\n"
                  % (shown_join(d, display_of(vanishing)), ENOENT))
        self.assert_erased_then_reported(result, "Calculando hashes...", report)
        self.assertNotIn(b"Hashes calculados", result.stderr)
        self.assert_no_output_files(out, d)
        self.assertNotIn("Concluído", result.out)
        self.assertTrue(result.out.endswith(".csv\n\n"), result.out)

    def test_vanished_single_file_is_reported_without_a_bar(self):
        path = self.fx.write("d/f.txt", "f")
        d = self.fx.path("d")
        session = Session(self.fx, pty_stderr=True)
        session.send(answers("1", path, "1", ""))
        session.wait_for("Escolha (1/2) [1]: ")
        os.remove(path)
        session.send(answers("1"))
        result = session.finish()
        dialogue = (MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d) + store_prompt(1))
        self.assertTrue(self.assert_banner(result).startswith(dialogue))
        self.assertEqual(result.err,
                         "\nERRO: Não foi possível obter o tamanho do arquivo.: %s\n" % ENOENT)
        self.assertEqual(result.status, 1)
        self.assert_no_output_files(d)


if __name__ == "__main__":
    unittest.main()
