"""Runs that fail, fall back or are cut short: file permissions, standard
streams missing at the start, listed files replaced before they are hashed,
interruptions.

Root ignores permissions, so a root test runner runs the program as the
unprivileged user (harness: as_user).
"""

import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import *


TWO_FILES = ("a.txt", "b.txt")


def two_files_and_an_output(fx):
    """A directory d holding TWO_FILES, each its own name as content, and an
    empty directory out: their paths."""
    for name in TWO_FILES:
        fx.write("d/" + name, name)
    return fx.path("d"), fx.mkdir("out")


def records_of_two_files(fx):
    return records([(n, fx.path("d", n)) for n in TWO_FILES], ["MD5"])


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
                d, out = two_files_and_an_output(self.fx)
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


class MissingStandardStreamTest(ProgramTestCase):
    """A run started without one of its standard streams: that stream goes
    nowhere, and no file of the run takes its place (on Linux the first file
    opened would get the closed descriptor: the dialogue went into the store's
    file)."""

    def test_without_output_or_error_the_run_is_whole(self):
        for stream, store in [(1, "1"), (1, "2"), (2, "1"), (2, "2")]:
            with self.subTest(stream=stream, store=store):
                self.fresh_fixture()
                d, out = two_files_and_an_output(self.fx)
                result = run(self.fx, answers("2", d, "1", out, store), closed=(stream,))
                recs = records_of_two_files(self.fx)
                if stream == 1:
                    self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                    self.assert_output_files(result, out, recs)
                else:
                    dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
                    self.assert_completed(result, dialogue, out, out, recs, 2, single=False)
                self.assertEqual(os.listdir(self.fx.tmp), [])

    def test_without_input_every_question_reads_the_end_of_input(self):
        result = run(self.fx, b"", closed=(0,))
        self.assert_failed(result, MODE_MENU, READ_ERROR_EOF)


class ReplacedListedFileTest(ProgramTestCase):
    """A listed file that is a FIFO by the time it is hashed: that file's error
    at once, never a wait for a writer that does not come."""

    def fifo_in_place_of(self, target):
        """What starts the program with `target`, a listed regular file, a FIFO
        when it is opened. On Linux a FIFO bound over it in a mount namespace of
        the program's own: the listing still sees the file there, the open
        meets the FIFO. Under Wine the FIFO itself, which Wine lists as a file."""
        if WINDOWS:
            os.remove(target)
            os.mkfifo(target)
            return ()
        unshare = ["unshare", "-m"] if running_as_root() else ["unshare", "-rm"]
        if shutil.which("unshare") is None or subprocess.run(
                unshare + ["mount", "--bind", target, target], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                timeout=RUN_TIMEOUT).returncode != 0:
            self.skipTest("no mount namespace of its own can be made here: a FIFO cannot be "
                          "bound over a listed file")
        fifo = self.fx.path("fifo")
        os.mkfifo(fifo)
        return unshare + ["sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"', fifo, target]

    def test_fifo_in_place_of_a_listed_file(self):
        # The FIFO comes first in list order, so that hashing meets it while
        # the store question waits.
        for store in ("2", b"\xff"):
            with self.subTest(store=store):
                self.fresh_fixture()
                d, out = two_files_and_an_output(self.fx)
                wrapper = self.fifo_in_place_of(self.fx.path("d", "a.txt"))
                session = Session(self.fx, wrapper=wrapper)
                session.send(answers("2", d, "1", out))
                session.wait_for("Escolha (1/2) [1]: ")
                session.send(answers(store))
                result = session.finish()
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
                if store == "2":
                    report = ("\nERRO: Falha ao calcular hash de: %s: Não foi possível abrir o "
                              "arquivo.: O caminho não é um arquivo válido.\n"
                              % shown_join(d, "a.txt"))
                    self.assert_failed_after_listing(result, dialogue, out, 2, report)
                else:
                    self.assert_failed(result, dialogue, READ_ERROR_UTF8)
                self.assert_no_output_files(out)


def signal_until_it_ends(session, signal_number, group=False):
    """Sends the signal until the program has ended: ThreadSanitizer holds one
    back that lands on a pool thread asleep out of its sight, until that thread
    wakes. With `group`, to the session's process group: the program and a
    tracer that starts it."""
    while session.proc.poll() is None and time.time() < session.deadline:
        if group:
            os.killpg(session.proc.pid, signal_number)
        else:
            os.kill(session.proc.pid, signal_number)
        try:
            session.proc.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            pass


def wait_until(condition, what, deadline):
    while not condition():
        if time.time() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.05)


class InterruptedRunTest(ProgramTestCase):
    """Ctrl+C, SIGTERM and SIGHUP while a run hashes or writes: the temporary
    store goes, and so do the checksum files once created, and the run ends as
    the signal ends a program. Under Wine a SIGINT is Windows' Ctrl+C."""

    SIGNALS = [signal.SIGINT] if WINDOWS else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    # How long each sync of a checksum file waits while a run is interrupted:
    # the files stand written (the text file whole, the CSV file as far as its
    # buffer has gone) until the signal arrives, for twice this at least.
    SYNC_DELAY = 2

    def assert_ended_by(self, result, signal_number):
        if WINDOWS:
            # STATUS_CONTROL_C_EXIT, as Wine hands it to its parent.
            self.assertEqual(result.status, 0xC000013A & 0xFF, result.err)
        else:
            self.assertEqual(result.status, -signal_number, result.err)

    def test_interrupted_while_hashing(self):
        for signal_number in self.SIGNALS:
            with self.subTest(signal=signal_number.name):
                self.fresh_fixture()
                self.fx.write("d/a.txt", "a")
                # Sparse: a terabyte of holes takes minutes to hash.
                with open(self.fx.path("d", "big"), "wb") as f:
                    f.truncate(1 << 40)
                d = self.fx.path("d")
                out = self.fx.mkdir("out")
                session = Session(self.fx)
                session.send(answers("2", d, "1", out, "2"))
                session.wait_for("Arquivos encontrados: 2\n")
                store = os.path.join(self.fx.tmp, TEMP_FILE_NAME)
                self.assertTrue(os.path.exists(store))
                signal_until_it_ends(session, signal_number)
                result = session.finish()
                self.assert_ended_by(result, signal_number)
                self.assertFalse(os.path.lexists(store))
                self.assert_no_output_files(out)

    def test_interrupted_while_the_checksum_files_are_written(self):
        # A list cut short checks as a smaller whole one: none stays behind.
        for store in ("1", "2"):
            for signal_number in self.SIGNALS:
                with self.subTest(store=store, signal=signal_number.name):
                    self.fresh_fixture()
                    # Enough records that the CSV file's buffer has gone out
                    # in part when the text file is synced.
                    for i in range(400):
                        self.fx.write("d/f%03d.txt" % i, "%d" % i)
                    d, out = self.fx.path("d"), self.fx.mkdir("out")
                    # The temporary store's own sync, before its read-back, need not wait.
                    delay = "delay_enter=%d" % (self.SYNC_DELAY * 1e6)
                    delayed = with_injected_calls("fsync", delay, when="2+" if store == "2" else "")
                    session = Session(self.fx, env=TRACED_ENVIRONMENT, wrapper=delayed)
                    session.send(answers("2", d, "1", out, store))
                    wait_until(lambda: any(n.endswith(".txt") for n in os.listdir(out)),
                               "the text file was created", session.deadline)
                    signal_until_it_ends(session, signal_number, group=True)
                    result = session.finish()
                    self.assert_ended_by(result, signal_number)
                    self.assertEqual(os.listdir(out), [])
                    self.assertEqual(os.listdir(self.fx.tmp), [])

    @unittest.skipIf(WINDOWS, UNDER_WINE_NO_FIFO)
    def test_interrupted_between_the_two_files(self):
        # A FIFO at the CSV file's name holds the writing at its open, after the
        # text file: one for every second that can stamp the run.
        if built_with_thread_sanitizer():
            self.skipTest("ThreadSanitizer holds the signal back until the open of the FIFO, "
                          "which never returns, has returned")
        for store in ("1", "2"):
            with self.subTest(store=store):
                self.fresh_fixture()
                d, out = two_files_and_an_output(self.fx)
                session = Session(self.fx)
                before = time.time()
                session.send(answers("2", d, "1", out))
                session.wait_for("Escolha (1/2) [1]: ")
                fifos = set()
                for second in range(int(before) - 1, int(time.time()) + 2):
                    fifos.add("checksum_%s.csv" % local_stamp(second))
                    os.mkfifo(os.path.join(out, "checksum_%s.csv" % local_stamp(second)))
                session.send(answers(store))
                # The text file as the CSV file's open finds it: written whole
                # from memory, only created by the store's read-back.
                expected = text_bytes(records_of_two_files(self.fx)) if store == "1" else b""

                def text_written():
                    texts = [n for n in os.listdir(out) if n.endswith(".txt")]
                    return texts and os.path.getsize(os.path.join(out, texts[0])) == len(expected)

                wait_until(text_written, "the text file was written", session.deadline)
                os.kill(session.proc.pid, signal.SIGTERM)
                result = session.finish()
                self.assert_ended_by(result, signal.SIGTERM)
                self.assertFalse(os.path.lexists(os.path.join(self.fx.tmp, TEMP_FILE_NAME)))
                # The text file went, and the FIFO the run was opening as its
                # CSV file; the others stand as they were.
                left = set(os.listdir(out))
                self.assertEqual(len(left), len(fifos) - 1, left)
                self.assertLess(left, fifos)


class LostWriteTest(ProgramTestCase):
    """A write the device lost, which only the sync of a checksum file reports:
    unlike an interruption, the run says so, and leaves the files as far as
    they got."""

    def test_the_files_stay_as_far_as_they_got(self):
        for i in range(400):
            self.fx.write("d/f%03d.txt" % i, "%d" % i)
        d = self.fx.path("d")
        files = [("f%03d.txt" % i, self.fx.path("d", "f%03d.txt" % i)) for i in range(400)]
        recs = records(files, ["MD5"])
        # Wine hands an EIO to the program as ERROR_NOT_READY.
        [eio] = program_os_texts(21 if WINDOWS else 5)
        # The text file's sync: the first with the records in memory, the
        # second after the temporary store's own.
        cases = [("1", "1", "Falha ao escrever %(txt)s: "), ("2", "2", "")]
        for store, sync, context in cases:
            with self.subTest(store=store):
                out = self.fx.mkdir("out" + store)
                failing = with_injected_calls("fsync", "error=EIO", when=sync)
                result = run(self.fx, answers("2", d, "1", out, store), env=TRACED_ENVIRONMENT,
                             wrapper=failing)
                dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(400)
                report = ("\nERRO: Falha ao finalizar gravação dos arquivos de saída.: "
                          + context + eio + "\n")
                self.assert_failed_after_listing(result, dialogue, out, 400, report)
                [text] = [n for n in os.listdir(out) if n.endswith(".txt")]
                with open(os.path.join(out, text), "rb") as f:
                    self.assertEqual(f.read(), text_bytes(recs))
                csv_path = os.path.join(out, text[:-len("txt")] + "csv")
                if store == "1":
                    self.assertFalse(os.path.lexists(csv_path))
                else:
                    # Every row handed over before the failure, and the store.
                    with open(csv_path, "rb") as f:
                        self.assertEqual(f.read(), csv_bytes(recs))
                    self.assertTrue(os.path.exists(os.path.join(self.fx.tmp, TEMP_FILE_NAME)))


class DigestLibraryTest(ProgramTestCase):
    """An OpenSSL configured to refuse every algorithm it has (a FIPS-only
    property with no FIPS provider): the run reports it, never a wrong digest."""

    def test_refused_algorithm_is_an_error_not_a_digest(self):
        if carries_own_digest_library():
            self.skipTest("this program's own digest library reads no configuration file")
        conf = self.fx.write("openssl.cnf", "openssl_conf = init\n[init]\nalg_section = evp\n"
                                            "[evp]\ndefault_properties = fips=yes\n")
        d, out = two_files_and_an_output(self.fx)
        result = run(self.fx, answers("2", d, "4", out, ""), env={"OPENSSL_CONF": conf})
        dialogue = MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d) + store_prompt(2)
        # Both files fail; the first in list order is the one reported, every time.
        failed = shown_join(d, "a.txt")
        self.assert_failed_after_listing(
            result, dialogue, out, 2,
            "\nERRO: Falha ao calcular hash de: %s: Falha interna do OpenSSL em EVP_MD_fetch "
            "(SHA-256): unsupported\n" % failed)
        self.assert_no_output_files(out, d)


if __name__ == "__main__":
    unittest.main()
