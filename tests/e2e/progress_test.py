"""The progress bar, with standard error on a pseudo-terminal."""

import contextlib
import hashlib
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

import harness
from harness import *

BYTE_RATE = rb"\((\d+ B|\d+\.\d\d [KMGTPEZY]iB)/s\)"
ELAPSED = rb"\[\d\d:\d\d:\d\d\]"

# Windows narrower than either bar's line, and one wide enough for both.
WIDTHS = (30, 40, 80)
# Enough rows that no run's dialogue scrolls off the screen.
SCREEN_ROWS = 200
SPINNER_FRAMES = "⠁⠉⠙⠚⠒⠂⠲⠴⠤⠄⠠⠦⠖⠐⠓⠋⠈"


def literal(text):
    return [re.escape(c) for c in text]


def line_in_progress(text, counts):
    """The pieces of a bar's line in progress, each matching one character or a
    run of one kind: spinner, text, elapsed time, then `counts`."""
    return (["[%s]" % SPINNER_FRAMES] + literal(" %s [" % text)
            + [r"\d", r"\d", ":", r"\d", r"\d", ":", r"\d", r"\d"] + literal("] ") + counts)


def file_count_in_progress(count):
    return line_in_progress("Calculando hashes...", [r"\d+"] + literal("/%d (" % count)
                            + [r"[\d,.]+"] + literal("/s)"))


def byte_count_in_progress(total):
    size = [r"[\d.]+", " ", r"[KMGTPEZYiB]+"]
    return line_in_progress("Calculando hash...", size + literal("/%s (" % total) + size
                            + literal("/s)"))


def start_of(pieces):
    """A pattern for every start of a line that `pieces` make up."""
    pattern = ""
    for piece in reversed(pieces):
        pattern = "(?:%s%s)?" % (piece, pattern)
    return pattern


FILE_COUNT_COMPLETED = (r"  Hashes calculados\. Gravando arquivos\.\.\. \[\d\d:\d\d:\d\d\] "
                        r"%d/%d \([\d,]+(\.\d+)?/s\)")
BYTE_COUNT_COMPLETED = (r"  Hash finalizado\. \[\d\d:\d\d:\d\d\] %s/%s "
                        r"\((\d+ B|\d+\.\d\d [KMGTPEZY]iB)/s\)")
THROUGHPUT = THROUGHPUT_RE.pattern.removesuffix(r"\n")
FILE_COUNT_COMPLETED_RE = re.compile(
    rb" Hashes calculados\. Gravando arquivos\.\.\. \[(\d\d):(\d\d):(\d\d)\] (\d+)/(\d+) "
    rb"\(([\d,]+(?:\.\d+)?)/s\)")


@contextlib.contextmanager
def on_one_processor():
    """Programs started meanwhile from this thread run on one processor: their
    threads take turns, so their work takes at least the processor time it needs."""
    saved = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(saved)})
    try:
        yield
    finally:
        os.sched_setaffinity(0, saved)


def processor_time_to_hash(paths, algorithms):
    """This thread's processor time to hash the files with hashlib's forms of
    the algorithms (the same OpenSSL code as the program's, where it has one)."""
    names = [harness._HASHLIB[a] for a in algorithms if a in harness._HASHLIB]
    started = time.thread_time()
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for name in names:
            hashlib.new(name, data).digest()
    return time.thread_time() - started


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

    def test_batch_bar_tells_the_time_of_the_hashing(self):
        # The tree is hashed while the store question waits. The completed line
        # must tell that hashing's time and rate, not the moment between the bar
        # and its end. On one processor the hashing takes at least the processor
        # time it needs, which is about what hashing the same bytes here takes:
        # the rate can be no higher than the files over that time (halved, for
        # the two implementations and the machine's moods).
        count = 64
        paths = [self.fx.write("d/%02d.bin" % i, os.urandom(1 << 20)) for i in range(count)]
        d = self.fx.path("d")
        out = self.fx.mkdir("out")
        least_seconds = processor_time_to_hash(paths, ALGORITHMS) / 2
        with on_one_processor():
            session = Session(self.fx, pty_stderr=True)
        session.send(answers("2", d, "14", ",".join(str(n) for n in range(1, 14)), out))
        answered = time.time()
        session.wait_for("Escolha (1/2) [1]: ")
        time.sleep(1 + 3 * least_seconds)  # the hashing ends meanwhile, unless the machine is slow
        session.send(answers(""))
        result = session.finish()
        self.assertEqual(result.status, 0, result.stderr)
        completed = FILE_COUNT_COMPLETED_RE.findall(result.stderr)
        self.assertEqual(len(completed), 1, result.stderr)
        hours, minutes, seconds, done, total, rate = completed[0]
        shown = int(hours) * 3600 + int(minutes) * 60 + int(seconds)
        hashing = count / float(rate.replace(b",", b""))
        self.assertEqual((int(done), int(total)), (count, count))
        where = "%r, hashing takes at least %.2f s" % (completed[0], least_seconds)
        self.assertGreaterEqual(hashing, least_seconds, where)
        self.assertGreater(shown + 1, least_seconds, where)
        # The rate and the time tell of the same span, within the run.
        self.assertTrue(shown <= hashing < shown + 1.001, where)
        self.assertLessEqual(hashing, result.ended - answered, where)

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


# Each call that reads a directory waits this long (getdents64, through which
# both the Linux program and Wine list), so that a small tree's listing lasts.
LISTING_CALL_DELAY = 0.06


def slow_listing():
    """The command that starts a program whose listing waits in every read of a directory."""
    return with_injected_calls("getdents64", "delay_enter=%d" % (LISTING_CALL_DELAY * 1e6))


LISTING_IN_PROGRESS = (["[%s]" % SPINNER_FRAMES] + literal(" Listando arquivos... encontrados: ")
                       + [r"\d+"] + literal(" [") + [r"\d", r"\d", ":", r"\d", r"\d", ":", r"\d", r"\d"]
                       + literal("]"))
def screen_text(raw, columns):
    """What a window `columns` wide shows of `raw`, its rows joined, blanks at the end left out."""
    *_, screen = terminal_screens(raw, columns, SCREEN_ROWS)
    return "".join(row.ljust(columns) for row in screen_rows(screen)).rstrip()


LISTING_DRAWING_RE = re.compile(r"Listando arquivos\.\.\. encontrados: (\d+) \[(\d\d):(\d\d):(\d\d)\]")


class ListingLineTest(ProgramTestCase):
    """The line that shows a listing which lasts, up to the store question."""

    def tree(self):
        """Twelve folders of five files; the root, a path as typed; the file count."""
        for folder in range(12):
            for name in range(5):
                self.fx.write("R/d%02d/f%d.txt" % (folder, name), "%d" % name)
        return self.fx.path("R"), 60

    def type_in_window(self, session, columns, typed):
        """Types each answer once the window shows its question waiting."""
        for prompt, answer in typed:
            while not screen_text(session.reader.data, columns).endswith(prompt.rstrip()):
                if time.time() > session.deadline or session.proc.poll() is not None:
                    session.finish()
                    self.fail("the window never asked %r; it showed:\n%s"
                              % (prompt, screen_text(session.reader.data, columns)))
                time.sleep(0.02)
            session.type(answer)

    def test_shown_on_one_row_of_the_window_and_erased_before_the_store_question(self):
        root, count = self.tree()
        out = self.fx.mkdir("out")
        typed = [("Escolha (1/2/3): ", "3"), (PATH_DIR, root), (RELATIVE_QUESTION, "n"),
                 ("Escolha (1..14): ", "1"), (OUTPUT_PROMPT, out), ("Escolha (1/2) [1]: ", "")]
        dialogue = (BANNER_FIRST_LINE + "\n-- Acesse: https://quenvale.dev --\n" + MODE_MENU + "3\n"
                    + PATH_DIR + root + "\n" + RELATIVE_QUESTION + "n\n" + ALGORITHM_MENU + "1\n"
                    + phase2(root) + out + "\n")
        asking = dialogue + store_prompt(count)
        for columns in (30, 80):
            with self.subTest(columns=columns):
                self.clear_outputs(out)
                session = ConsoleSession(self.fx, columns=columns, rows=SCREEN_ROWS,
                                         env=TRACED_ENVIRONMENT, wrapper=slow_listing())
                self.type_in_window(session, columns, typed)
                result = session.finish()
                self.assertEqual(result.status, 0, result.stdout)
                raw = session.reader.data
                expected_rows = rows_of(dialogue, columns)
                line_row = len(expected_rows) - 1
                drawings, counts = 0, []
                for screen in terminal_screens(raw, columns, SCREEN_ROWS):
                    rows = screen_rows(screen)
                    if "".join(row.ljust(columns) for row in rows).rstrip().endswith(
                            "Escolha (1/2) [1]:"):
                        break
                    if not rows[line_row][:1] or rows[line_row][0] not in SPINNER_FRAMES:
                        continue
                    drawings += 1
                    where = "a drawing at %d columns:\n%s" % (columns, "\n".join(rows[:line_row + 2]))
                    self.assertEqual(rows[:line_row], expected_rows[:-1], where)
                    self.assertEqual(rows[line_row + 1:], [""] * (SCREEN_ROWS - line_row - 1), where)
                    self.assertEqual((screen.cursor.y, screen.display[line_row][columns - 1]),
                                     (line_row, " "), where)
                    if columns < 80:
                        self.assertRegex(screen.display[line_row][:columns - 1],
                                         "^%s$" % start_of(LISTING_IN_PROGRESS), where)
                    else:
                        self.assertRegex(rows[line_row], "^%s$" % "".join(LISTING_IN_PROGRESS),
                                         where)
                        found = LISTING_DRAWING_RE.search(rows[line_row])
                        counts.append(int(found.group(1)))
                else:
                    self.fail("the store question was never asked")
                # Once the store question is asked, the line is gone: the
                # window shows the dialogue alone.
                shown = rows_of(asking, columns)
                self.assertEqual(rows, shown + [""] * (SCREEN_ROWS - len(shown)))
                self.assertGreaterEqual(drawings, 2, "drawings of the listing's line")
                self.assertEqual(counts, sorted(counts))
                self.assertTrue(all(0 <= n <= count for n in counts), counts)
                self.assertLessEqual(raw.count(b"Listando arquivos..."),
                                     10 + 20 * (result.ended - result.started))

    def test_standard_output_is_untouched_and_nothing_drawn_off_a_terminal(self):
        root, count = self.tree()
        out = self.fx.mkdir("out")
        stdin = answers("3", root, "n", "1", out, "")
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + phase2(root)
                    + store_prompt(count))
        files = [("f%d.txt" % n, self.fx.path("R", "d%02d" % d, "f%d.txt" % n))
                 for d in range(12) for n in range(5)]
        recs = records(files, ["MD5"])
        for pty_stderr in (True, False):
            with self.subTest(stderr_on_a_terminal=pty_stderr):
                self.clear_outputs(out)
                result = run(self.fx, stdin, pty_stderr=pty_stderr, env=TRACED_ENVIRONMENT,
                             wrapper=slow_listing())
                self.assert_completed(result, dialogue, out, out, recs, count, single=False,
                                      stderr_is_pty=pty_stderr)
                if pty_stderr:
                    self.assertGreaterEqual(result.stderr.count(b"Listando arquivos..."), 2)
                    # Erased before the bar's first text.
                    bar = result.stderr.index(" Calculando hashes".encode()) - len(SPINNER_FRAMES[0].encode())
                    *_, screen = terminal_screens(result.stderr[:bar], PTY_COLUMNS, PTY_ROWS)
                    self.assertEqual(screen_rows(screen), [""] * PTY_ROWS)

    def test_not_drawn_over_a_question_no_typed_answer_ended(self):
        # Answers from a pipe, the questions on the terminal: the cursor stands
        # after "Diretório de saída: ".
        root, count = self.tree()
        out = self.fx.mkdir("out")
        session = TerminalSession(self.fx, 80, SCREEN_ROWS, env=TRACED_ENVIRONMENT,
                                  wrapper=slow_listing())
        session.send(answers("3", root, "n", "1", out, ""))
        result = session.finish()
        self.assertEqual(result.status, 0, result.stdout)
        self.assertNotIn(b"Listando", result.stdout)


class BarOnTerminalWindowTest(ProgramTestCase):
    """Standard output and error in one terminal window of a set width, read
    as its screen shows them after each drawing of the bar."""

    _banner = None

    def banner(self):
        """The banner's two lines, as a run without answers prints them."""
        if BarOnTerminalWindowTest._banner is None:
            lines = run(self.fx, b"").out.splitlines(keepends=True)
            BarOnTerminalWindowTest._banner = "".join(lines[:2])
        return BarOnTerminalWindowTest._banner

    def run_in_window(self, columns, stdin):
        session = TerminalSession(self.fx, columns, SCREEN_ROWS)
        session.send(stdin)
        return session.finish()

    def assert_window(self, result, columns, dialogue, in_progress, ending, least_drawings):
        """Every screen of the run shows `dialogue` and, while hashing, one row
        under it that holds the start of a line of `in_progress` pieces (the
        whole line where it fits), its last column free; nothing below it. At
        the end `ending` (patterns of lines, each of which may wrap) follows
        the dialogue. Returns the last screen's rows."""
        expected_rows = rows_of(dialogue, columns)
        bar_row = len(expected_rows) - 1  # the dialogue ends in a line feed
        dialogue_rows = expected_rows[:-1]
        whole, start = "".join(in_progress), start_of(in_progress)
        drawings = 0
        for screen in terminal_screens(result.stdout, columns, SCREEN_ROWS):
            rows = screen_rows(screen)
            if not rows[bar_row][:1] or rows[bar_row][0] not in SPINNER_FRAMES:
                continue
            drawings += 1
            where = "a drawing at %d columns:\n%s" % (columns, "\n".join(rows[:bar_row + 3]))
            self.assertEqual(rows[:bar_row], dialogue_rows, where)
            self.assertEqual(rows[bar_row + 1:], [""] * (SCREEN_ROWS - bar_row - 1), where)
            self.assertEqual((screen.cursor.y, screen.display[bar_row][columns - 1]),
                             (bar_row, " "), where)
            self.assertLess(screen.cursor.x, columns, where)
            if columns >= 80:
                self.assertRegex(rows[bar_row], "^%s$" % whole, where)
            else:
                self.assertRegex(screen.display[bar_row][:columns - 1], "^%s$" % start, where)
        self.assertGreaterEqual(drawings, least_drawings, "drawings in progress seen")
        rows = screen_rows(screen)
        self.assertEqual(rows[:bar_row], dialogue_rows, "\n".join(rows))
        self.assert_lines(rows, bar_row, columns, ending)
        return rows

    def assert_lines(self, rows, at, columns, lines):
        """From row `at` on, the rows show `lines` (patterns, each line perhaps
        wrapped), then nothing."""
        for pattern in lines:
            for count in range(1, len(rows) - at + 1):
                text = "".join(row.ljust(columns) for row in rows[at:at + count]).rstrip()
                # A line takes the fewest rows that hold it.
                if re.fullmatch(pattern, text) and (count == 1
                                                    or len(text) > (count - 1) * columns):
                    break
            else:
                self.fail("no line %r from row %d of:\n%s" % (pattern, at, "\n".join(rows)))
            at += count
        self.assertEqual(rows[at:], [""] * (len(rows) - at), "\n".join(rows))

    def found(self, count, directory, stamp):
        return found_block(count, shown_join(directory, "checksum_%s.txt" % stamp),
                           shown_join(directory, "checksum_%s.csv" % stamp))

    def test_batch_bar_keeps_to_one_row(self):
        # Tiny files may all be hashed before the bar comes (hashing begins with
        # the listing). The last one takes a while under SHA3-512, so that the
        # bar draws at least its text and that file's advance in progress.
        files = [("%04d.txt" % i, self.fx.write("d/%04d.txt" % i, "%d" % i)) for i in range(200)]
        files.append(("zz.bin", self.fx.write("d/zz.bin", b"z" * (64 << 20))))
        count = len(files)
        d = self.fx.path("d")
        out = self.fx.mkdir("out")
        recs = records(files, ["SHA3-512"])
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                self.clear_outputs(out)
                result = self.run_in_window(columns, answers("2", d, "10", out, ""))
                self.assertEqual(result.status, 0, result.stdout)
                stamp = self.assert_output_files(result, out, recs)
                dialogue = (self.banner() + MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d)
                            + store_prompt(count) + self.found(count, out, stamp))
                self.assert_window(result, columns, dialogue, file_count_in_progress(count),
                                   [FILE_COUNT_COMPLETED % (count, count), "", "Concluído\\."], 2)

    def test_byte_bar_keeps_to_one_row(self):
        # Five chunks: the drawings of the text and of the first three come mid-file.
        path = self.fx.write("d/grande.bin", b"q" * (64 * 1024 * 1024 + 1))
        d = self.fx.path("d")
        recs = records([("grande.bin", path)], ["MD5"])
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                self.clear_outputs(d)
                result = self.run_in_window(columns, answers("1", path, "1", "", ""))
                self.assertEqual(result.status, 0, result.stdout)
                stamp = self.assert_output_files(result, d, recs)
                dialogue = (self.banner() + MODE_MENU + PATH_FILE + ALGORITHM_MENU + phase2(d)
                            + store_prompt(1) + self.found(1, d, stamp))
                self.assert_window(result, columns, dialogue, byte_count_in_progress("64.00 MiB"),
                                   [BYTE_COUNT_COMPLETED % ("64\\.00 MiB", "64\\.00 MiB"),
                                    THROUGHPUT, "", "Concluído\\."], 4)

    def test_failed_batch_leaves_no_bar_row(self):
        # A file that is listed but cannot be opened, whenever the batch comes
        # to it (it hashes while the store question waits): on Linux one its
        # reader may not read, with an ill-formed byte in its name; under Wine,
        # which runs as root here and has no such names, a Unix socket, which
        # Wine lists as a file and cannot open.
        if not WINDOWS:
            self.needs_user()
        failing = b"b.sock" if WINDOWS else b"b\xff.txt"
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                self.fresh_fixture()
                for name in (b"a.txt", b"c.txt"):
                    self.fx.write(b"d/" + name, name)
                d = self.fx.path("d")
                failing_path = os.path.join(d.encode(), failing)
                if WINDOWS:
                    listener = socket.socket(socket.AF_UNIX)
                    listener.bind(failing_path)
                    self.addCleanup(listener.close)
                else:
                    self.fx.write(b"d/" + failing, failing)
                    os.chmod(failing_path, 0)
                out = self.fx.mkdir("out")
                session = TerminalSession(self.fx, columns, SCREEN_ROWS, as_user=not WINDOWS)
                session.send(answers("2", d, "1", out, "1"))
                result = session.finish()
                self.assertEqual(result.status, 1)
                self.assert_no_output_files(out, d)
                *_, last = terminal_screens(result.stdout, columns, SCREEN_ROWS)
                shown = "".join(row.ljust(columns) for row in screen_rows(last))
                stamp = re.search(r"checksum_(\d{8}_\d{6})\.txt", shown).group(1)
                dialogue = (self.banner() + MODE_MENU + PATH_DIR + ALGORITHM_MENU + phase2(d)
                            + store_prompt(3) + self.found(3, out, stamp))
                # The full path names the file; an ill-formed byte shows as U+FFFD.
                report = re.escape("ERRO: Falha ao calcular hash de: %s: Não foi possível abrir o "
                                   "arquivo.: " % shown_join(d, display_of(failing)))
                report += r".* \(os error 433\)" if WINDOWS else re.escape(EACCES)
                # The bar's row is left empty, and the report follows it.
                self.assert_window(result, columns, dialogue, file_count_in_progress(3),
                                   ["", report], 1)


if __name__ == "__main__":
    unittest.main()
