"""quenvale-verificar end to end: the lists Quenvale writes checked on their
own trees, every single change reported exactly, the lists of other tools
checked with the same outcomes as those tools' own --check, hostile lists.

The checking program is named by QUENVALE_VERIFY_BIN (ctest sets it); a
Windows build runs under Wine like the other modules.
"""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import *
from harness import _as_nobody, _run_environment, _start_wine, _wine_user_environment, \
    _without_streams

VERIFY_TIMEOUT = 120
SUMMARY_RE = re.compile(
    r"Resumo: (\d+) OK, (\d+) DIFERENTE, (\d+) AUSENTE, (\d+) ILEGÍVEL, (\d+) FORA, "
    r"(\d+) MOVIDO, (\d+) NOVO, (\d+) LINHA\n")
REPORT_RE = re.compile(r"^verificacao_\d{8}_\d{6}\.txt$")


def verifier():
    path = os.environ.get("QUENVALE_VERIFY_BIN")
    if not path:
        # A module run without its program would otherwise pass, every case skipped.
        raise AssertionError("QUENVALE_VERIFY_BIN is not set: the checking program under test "
                             "(ctest sets it)")
    return os.path.abspath(path)


def summary(ok=0, different=0, missing=0, unreadable=0, outside=0, moved=0, new=0, lines=0):
    return ("Resumo: %d OK, %d DIFERENTE, %d AUSENTE, %d ILEGÍVEL, %d FORA, %d MOVIDO, %d NOVO, "
            "%d LINHA\n" % (ok, different, missing, unreadable, outside, moved, new, lines))


def typed(path):
    """A host path as the Windows program is given it."""
    return windows_path(path) if WINDOWS else path


class Checked:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    @property
    def report(self):
        """The report lines and the summary: what follows the header's blank line."""
        body = self.out.split("\n\n", 1)[-1]
        end = SUMMARY_RE.search(body)
        if end is None:
            raise AssertionError("no summary line in:\n" + self.out + self.err)
        return body[:end.end()]


def as_shown(fx, text):
    """The program's text with the Windows form of the fixture's paths as on the host."""
    return text.replace(windows_path(fx.root), fx.root).replace("\\", "/") if WINDOWS else text


def check(fx, *arguments, stdin=b"", as_user=False, cwd=None, closed=(), untyped=(),
          start_as=None):
    """Runs the checker; absolute paths among `arguments` are given in the
    program's form, except those in `untyped`. start_as: for a Windows build,
    how a parent starts the check (see `started_as`)."""
    argv = [verifier()] + [typed(a) if os.path.isabs(a) and a not in untyped else a
                           for a in arguments]
    environment = _run_environment(fx, None, None)
    if RUNNER:
        _start_wine()
        argv = [RUNNER] + argv
    argv = _without_streams(argv, closed)
    if start_as is not None:
        argv = started_as(start_as, argv)
    if as_user and running_as_root():
        fx.give_to_nobody()
        argv = _as_nobody(argv)
        if WINDOWS:
            environment.update(_wine_user_environment())
    done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=cwd or fx.root, env=environment, timeout=VERIFY_TIMEOUT)
    return Checked(done.returncode, as_shown(fx, done.stdout.decode("utf-8")),
                   done.stderr.decode("utf-8"))


def quenvale_lists(fx, answer_lines, lists):
    """Runs Quenvale with `answer_lines`, the outputs going to `lists`; returns (txt, csv)."""
    before = set(os.listdir(lists))
    result = run(fx, answers(*answer_lines))
    if result.status != 0:
        raise AssertionError("quenvale failed: %r %r" % (result.stdout, result.stderr))
    made = sorted(set(os.listdir(lists)) - before)
    txt = [os.path.join(lists, n) for n in made if n.endswith(".txt")]
    csv = [os.path.join(lists, n) for n in made if n.endswith(".csv")]
    if len(txt) != 1 or len(csv) != 1:
        raise AssertionError("quenvale wrote %s" % made)
    time.sleep(1.05)  # the next run's names must not be this run's
    return txt[0], csv[0]


class VerifyTestCase(ProgramTestCase):
    def setUp(self):
        verifier()
        super().setUp()

    def make_tree(self):
        """arvore/a.txt, arvore/pasta nova/b.txt, arvore/x/y/c.txt, arvore/x/a.txt."""
        self.tree = self.fx.mkdir("arvore")
        self.fx.write("arvore/a.txt", "a" * 1000)
        self.fx.write("arvore/pasta nova/b.txt", "b" * 2000)
        self.fx.write("arvore/x/y/c.txt", "c" * 3000)
        self.fx.write("arvore/x/a.txt", "outro a")
        return self.tree

    def assert_check(self, checked, report, status):
        self.assertEqual(checked.err, "", checked.out)
        self.assertEqual(checked.report, report, checked.out)
        self.assertEqual(checked.status, status, checked.out)


class QuenvaleListsTest(VerifyTestCase):
    def test_lists_of_every_mode_answer_and_store_check_their_tree(self):
        tree = self.make_tree()
        lists = self.fx.mkdir("listas")
        single = os.path.join(tree, "a.txt")
        # The name-only list names a.txt twice: for a.txt and for x/a.txt.
        shared = ("AVISO a.txt: 2 arquivos da árvore têm este nome, e a lista não os distingue; "
                  "foram comparados pelo conteúdo\n")
        runs = [  # answers, files in the list, the lines before the summary
            (["1", single, "14", "4,13", lists, "1"], 1, ""),
            (["2", tree, "13", lists, "2"], 1, ""),
            (["3", tree, "s", "14", "1,6,12", lists, "1"], 4, ""),
            (["3", tree, "n", "4", lists, "2"], 4, shared),
            (["3", tree, "n", "14", "13,2", lists, "1"], 4, shared),
            (["3", tree, "s", "8", lists, "2"], 4, ""),
        ]
        for answer_lines, count, lines in runs:
            txt, csv = quenvale_lists(self.fx, answer_lines, lists)
            directory = os.path.dirname(single) if answer_lines[0] == "1" else tree
            for listed in (txt, csv):
                with self.subTest(answers=answer_lines, list=os.path.basename(listed)):
                    self.assert_check(check(self.fx, listed, directory),
                                      lines + summary(ok=count), 0)

    @unittest.skipIf(WINDOWS, "a backslash separates names on Windows: no name holds one")
    def test_a_backslash_in_a_name_stays_in_the_list(self):
        # On Linux "x\y" is one file and "x/y" another: each is listed under
        # its own name, and the list checks its tree whole.
        tree = self.fx.mkdir("arvore")
        for name in ("top\\name.txt", "x\\y", "x/y"):
            self.fx.write("arvore/" + name, name * 2)
        lists = self.fx.mkdir("listas")
        txt, csv = quenvale_lists(self.fx, ["3", tree, "s", "1", lists, ""], lists)
        shown = [("top\\name.txt", "top\\name.txt"), ("x\\y", "x\\y"), ("/x/y", "x/y")]
        recs = records([(display, os.path.join(tree, name)) for display, name in shown], ["MD5"])
        for listed, expected in ((txt, text_bytes(recs)), (csv, csv_bytes(recs))):
            with self.subTest(list=os.path.basename(listed)):
                with open(listed, "rb") as f:
                    self.assertEqual(f.read(), expected)
                self.assert_check(check(self.fx, listed, tree), summary(ok=3), 0)

    def test_a_list_beside_its_tree_needs_no_directory(self):
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        self.assert_check(check(self.fx, txt), summary(ok=4), 0)
        time.sleep(1.05)  # the next report's name must not be this one's
        # Its own report beside it is no new file either, the next time.
        self.assert_check(check(self.fx, txt), summary(ok=4), 0)
        self.assertEqual(len([n for n in os.listdir(tree) if REPORT_RE.match(n)]), 2)

    def test_without_standard_output_the_report_file_is_whole(self):
        # Started by a script or a service without standard output, the check
        # still writes its whole report and ends as it would have.
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        result = check(self.fx, txt, closed=(1,))
        self.assertEqual((result.status, result.out, result.err), (0, "", ""))
        [report] = [n for n in os.listdir(tree) if REPORT_RE.match(n)]
        with open(os.path.join(tree, report), encoding="utf-8") as f:
            text = as_shown(self.fx, f.read())
        # It says what was checked, when, and by which version.
        csv = txt[:-4] + ".csv"
        header = ("Lista: %s\nDiretório: %s\nArquivos na lista: 4\n" % (csv, tree))
        self.assertRegex(text, "^" + re.escape(header) + r"Data da verificação: "
                         r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\nVersão: " + re.escape(VERSION)
                         + r"\n\n" + re.escape(summary(ok=4)) + "$")

    def test_each_single_change_is_reported_exactly(self):
        tree = self.make_tree()
        lists = self.fx.mkdir("listas")
        txt, csv = quenvale_lists(self.fx, ["3", tree, "s", "14", "4,13", lists, ""], lists)
        b = os.path.join(tree, "pasta nova", "b.txt")
        cases = [
            ("byte flipped", lambda: self.fx.write("arvore/pasta nova/b.txt", "b" * 1999 + "B"),
             "DIFERENTE /pasta nova/b.txt (SHA-256, BLAKE3)\n" + summary(ok=3, different=1), 1),
            ("file removed", lambda: os.remove(b),
             "AUSENTE /pasta nova/b.txt\n" + summary(ok=3, missing=1), 1),
            ("file added", lambda: self.fx.write("arvore/x/novo.txt", "n"),
             "NOVO x/novo.txt\n" + summary(ok=4, new=1), 0),
            ("file renamed", lambda: os.rename(b, os.path.join(tree, "x", "b2.txt")),
             "MOVIDO /pasta nova/b.txt → /x/b2.txt\n" + summary(ok=3, moved=1), 1),
        ]
        for what, change, report, status in cases:
            with self.subTest(change=what):
                backup = self.fx.path("backup")
                shutil.copytree(tree, backup)
                change()
                self.assert_check(check(self.fx, csv, tree), report, status)
                shutil.rmtree(tree)
                os.rename(backup, tree)
        with self.subTest(change="list line damaged"):
            with open(txt, "rb") as f:
                lines = f.read().split(b"\n")
            lines[2] = lines[2][:10] + b"?" + lines[2][11:]  # the hash of b.txt's SHA-256 line
            damaged = self.fx.write("listas/danificada.txt", b"\n".join(lines))
            # The file keeps its other algorithm's line, which still checks.
            self.assert_check(check(self.fx, damaged, tree),
                              "LINHA 3: linha não reconhecida\n" + summary(ok=4, lines=1), 1)

    def test_unreadable_file_is_reported_with_the_systems_text(self):
        self.needs_user()
        tree = self.make_tree()
        lists = self.fx.mkdir("listas")
        _, csv = quenvale_lists(self.fx, ["3", tree, "s", "4", lists, ""], lists)
        os.chmod(os.path.join(tree, "x", "y", "c.txt"), 0)
        result = check(self.fx, csv, tree, as_user=True)
        self.assert_check(result, "ILEGÍVEL /x/y/c.txt: %s\n" % EACCES
                          + summary(ok=3, unreadable=1), 1)

    def test_dialogue_asks_for_the_list_and_the_directory(self):
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        result = check(self.fx, stdin=answers("", "nada.txt", '"%s"' % typed(txt) if WINDOWS
                                              else typed(txt), ""))
        self.assertEqual(result.status, 0, result.out + result.err)
        self.assertTrue(result.out.startswith(
            "=== Quenvale - Verificação de checksums - Versão: " + VERSION + " ===\n"
            "Digite o caminho da lista de checksums: Caminho vazio. Tente novamente.\n"
            "Digite o caminho da lista de checksums: O caminho não é um arquivo válido.\n"
            "Digite o caminho da lista de checksums: "
            "Digite o diretório a verificar (Enter = diretório da lista: "), result.out)
        self.assertEqual(result.report, summary(ok=4))


# The peers' --check outcomes, by file: OK, FAILED, or the file could not be read.
PEER_LINE_RE = re.compile(r"^(\\?)(.*): (OK|FAILED|FAILED open or read|FAILED \(.*\))$")


def peer_outcomes(text):
    outcomes = {}
    for line in text.splitlines():
        m = PEER_LINE_RE.match(line)
        if m:
            name = m.group(2)
            if m.group(1):
                name = name.replace("\\n", "\n").replace("\\\\", "\\")
            outcomes[name] = {"OK": "OK", "FAILED": "DIFERENTE"}.get(m.group(3), "AUSENTE")
    return outcomes


OUR_LINE_RE = re.compile(r"^(OK|DIFERENTE|AUSENTE|ILEGÍVEL) (.*?)(?: \(.*\))?$")


def our_outcomes(report):
    outcomes = {}
    for line in report.splitlines():
        m = OUR_LINE_RE.match(line)
        if m:
            word = "AUSENTE" if m.group(1) == "ILEGÍVEL" else m.group(1)
            outcomes[m.group(2).replace("\\n", "\n")] = word
    return outcomes


class PeerListsTest(VerifyTestCase):
    """Each peer writes its list in the tree; one file is changed, one removed;
    the peer's own --check and ours must say the same of every file."""

    # Under Wine, the names Windows can hold: the lists are made on Linux, the
    # tree checked by the Windows program.
    NAMES = [n for n in ["a.txt", "pasta nova/b.txt", "x/y/c.txt", "back\\slash.txt",
                         "nova\nlinha.txt", "ação.txt"] if legal_name(n.encode())]

    @staticmethod
    def has_option(tool, option):
        done = subprocess.run([tool, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return option.encode() in done.stdout

    def peers(self):
        """(label, command that writes the list, command that checks it, our -a or None)."""
        tools = [("sha256sum", "-c", "SHA-256"), ("md5sum", "-c", None),
                 ("b2sum", "-c", "BLAKE2b"), ("b3sum", "--check", "BLAKE3")]
        out = []
        for tool, check_flag, algorithm in tools:
            if shutil.which(tool) is None:
                continue
            out.append((tool, [tool], [tool, check_flag], algorithm))
            if tool != "b3sum":  # which has no binary mode
                out.append((tool + " -b", [tool, "-b"], [tool, check_flag], algorithm))
            if self.has_option(tool, "--tag"):  # Debian 12's b3sum has none
                out.append((tool + " --tag", [tool, "--tag"], [tool, check_flag], None))
        if shutil.which("cksum"):
            for algorithm in ("sha256", "md5", "blake2b", "sha512"):
                out.append(("cksum --tag -a " + algorithm, ["cksum", "-a", algorithm, "--tag"],
                            ["cksum", "-c"], None))
        return out

    def test_outcomes_match_the_peers_own_check(self):
        peers = self.peers()
        if not any(p[0] == "b3sum" for p in peers):
            raise AssertionError("b3sum is not installed (scripts/install-deps installs it)")
        for label, write, check_argv, algorithm in peers:
            with self.subTest(peer=label):
                self.fresh_fixture()
                tree = self.fx.mkdir("arvore")
                for i, name in enumerate(self.NAMES):
                    self.fx.write(os.path.join("arvore", name), name * (i + 1))
                listed = os.path.join(tree, "LISTA")
                with open(listed, "wb") as f:
                    subprocess.run(write + self.NAMES, cwd=tree, stdout=f, check=True)
                self.fx.write("arvore/x/y/c.txt", "changed")
                os.remove(os.path.join(tree, "a.txt"))
                peer = subprocess.run(check_argv + ["LISTA"], cwd=tree, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                expected = peer_outcomes(peer.stdout.decode("utf-8", "replace"))
                self.assertEqual(len(expected), len(self.NAMES), peer.stdout)
                ours = check(self.fx, "-v", *(["-a", algorithm] if algorithm else []), listed)
                self.assertEqual(our_outcomes(ours.report), expected, ours.out)
                self.assertEqual(ours.status, 1 if peer.returncode else 0)


class ListsFromLinuxTest(VerifyTestCase):
    """Lists as Linux tools write them, checked by the program built here:
    under Wine, the Windows program on the same tree."""

    def test_gnu_and_bsd_lists_with_slashes_check_the_tree(self):
        tree = self.make_tree()
        files = ["a.txt", "pasta nova/b.txt", "x/y/c.txt", "x/a.txt"]
        contents = {}
        for name in files:
            with open(os.path.join(tree, name), "rb") as f:
                contents[name] = f.read()
        gnu = "".join("%s  %s\n" % (digest("SHA-256", contents[n]), n) for n in files)
        bsd = "".join("BLAKE3 (%s) = %s\n" % (n, digest("BLAKE3", contents[n])) for n in files)
        # Backslashes separate names where a name cannot hold one; on Linux they
        # are the name's, as sha256sum reads them.
        backslashed = (summary(ok=4), 0) if WINDOWS else (
            "AUSENTE pasta nova\\b.txt\nAUSENTE x\\y\\c.txt\nAUSENTE x\\a.txt\n"
            + summary(ok=1, missing=3), 1)
        cases = [("SHA256SUMS", gnu, (summary(ok=4), 0)), ("b3.txt", bsd, (summary(ok=4), 0)),
                 ("crlf.sha256", "\ufeff" + gnu.replace("\n", "\r\n"), (summary(ok=4), 0)),
                 ("windows.sha256", gnu.replace("/", "\\"), backslashed)]
        for name, text, (report, status) in cases:
            with self.subTest(list=name):
                # A folder name beyond ASCII: the path reaches the program whole.
                listed = self.fx.write(os.path.join("listas ção", name), text.encode("utf-8"))
                self.assert_check(check(self.fx, listed, tree), report, status)

    def test_quenvale_list_written_as_on_linux(self):
        tree = self.make_tree()
        recs = records([("a.txt", os.path.join(tree, "a.txt")),
                        ("/pasta nova/b.txt", os.path.join(tree, "pasta nova", "b.txt")),
                        ("/x/a.txt", os.path.join(tree, "x", "a.txt")),
                        ("/x/y/c.txt", os.path.join(tree, "x", "y", "c.txt"))],
                       ["SHA-256", "BLAKE3"])
        listed = self.fx.write("listas/checksum_20250303_090507.txt", text_bytes(recs))
        self.assert_check(check(self.fx, listed, tree), summary(ok=4), 0)
        os.remove(os.path.join(tree, "x", "a.txt"))
        self.assert_check(check(self.fx, listed, tree), "AUSENTE /x/a.txt\n"
                          + summary(ok=3, missing=1), 1)


class HostileInputTest(VerifyTestCase):
    def test_lists_that_are_no_lists_end_the_check_at_once(self):
        tree = self.make_tree()
        cases = [tree, self.fx.write("vazia.txt", b"\xef\xbb\xbf\n \n"),
                 self.fx.write("binaria.bin", bytes(range(256)) * 64)]
        if not WINDOWS:
            # A file the system says is empty while it has content: as if it
            # changed while it was read.
            cases.append("/proc/self/mounts")
            cases.append("/dev/zero")
            fifo = self.fx.path("fifo")
            add_fifo(fifo)
            cases.append(fifo)
        for listed in cases:
            with self.subTest(list=listed):
                started = time.time()
                result = check(self.fx, listed, tree)
                self.assertEqual(result.status, 2, result.out + result.err)
                self.assertTrue(result.err.startswith("\nERRO: "), result.err)
                if listed.endswith("vazia.txt"):
                    self.assertEqual(result.err, "\nERRO: A lista está vazia: %s\n" % typed(listed))
                self.assertLess(time.time() - started, 30)

    def test_long_lines_nul_bytes_and_odd_entries_are_reported(self):
        tree = self.make_tree()
        sha = digest("SHA-256", b"a" * 1000)
        entries = [sha + "  a.txt", "x" * (10 << 20), sha + "  a\0.txt", sha + "  ../fora.txt",
                   sha + "  x"]
        if not WINDOWS:
            add_fifo(os.path.join(tree, "fifo"))
            entries.append(sha + "  fifo")
        listed = self.fx.write("lista.sha256", "\n".join(entries).encode() + b"\n")
        result = check(self.fx, listed, tree)
        expected = ("LINHA 2: linha longa demais\nLINHA 3: a linha contém um byte NUL\n"
                    "FORA ../fora.txt\nILEGÍVEL x: é um diretório, não um arquivo\n")
        if not WINDOWS:
            expected += ("ILEGÍVEL fifo: não é um arquivo comum (é um dispositivo, um FIFO ou um "
                         "soquete)\n")
        self.assert_check(result, expected + summary(ok=1, unreadable=1 + (not WINDOWS),
                                                     outside=1, lines=2), 1)

    def test_a_million_entries(self):
        tree = self.make_tree()
        line = ("%s  a.txt\n" % digest("SHA-256", b"a" * 1000)).encode()
        listed = self.fx.write("SHA256SUMS", line * 1_000_000)
        result = check(self.fx, listed, tree)
        self.assert_check(result, summary(ok=1_000_000), 0)


@unittest.skipIf(WINDOWS, "Debian's lists name the paths of a Linux system")
class DebianListsTest(VerifyTestCase):
    """A real list nobody here wrote: the md5sums of installed Debian packages,
    checked against the system with --sem-novos, verdict for verdict as
    md5sum -c gives them from /."""

    INFO = "/var/lib/dpkg/info"

    def lists(self):
        if not os.path.isdir(self.INFO):
            raise unittest.SkipTest("no Debian package database here")
        names = sorted(n for n in os.listdir(self.INFO) if n.endswith(".md5sums"))
        # Lists with backslashes in names, which GNU lines keep as characters,
        # and a few common ones.
        picked = []
        for name in names:
            with open(os.path.join(self.INFO, name), "rb") as f:
                if b"\\" in f.read() and len(picked) < 2:
                    picked.append(name)
        picked += [n for n in ("coreutils.md5sums", "dpkg.md5sums") if n in names]
        return [os.path.join(self.INFO, n) for n in picked]

    def test_verdicts_match_md5sum_from_the_root(self):
        checked = 0
        for listed in self.lists():
            with self.subTest(list=os.path.basename(listed)):
                peer = subprocess.run(["md5sum", "-c", listed], cwd="/", stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                expected = peer_outcomes(peer.stdout.decode("utf-8", "replace"))
                ours = check(self.fx, "--sem-novos", "--sem-relatorio", "-v", listed, "/")
                self.assertEqual(our_outcomes(ours.report), expected, ours.out)
                self.assertEqual(ours.status, 1 if peer.returncode else 0, ours.out)
                self.assertFalse([l for l in ours.report.splitlines() if l.startswith("NOVO ")])
                checked += 1
        self.assertGreater(checked, 0)


class ListPairsTest(VerifyTestCase):
    """The text and CSV files of a Quenvale run, and a CSV planted beside
    another tool's list."""

    def test_a_csv_stands_in_for_its_text_only_when_they_agree(self):
        tree = self.make_tree()
        lists = self.fx.mkdir("listas")
        txt, csv = quenvale_lists(self.fx, ["3", tree, "s", "4", lists, ""], lists)
        self.fx.write("arvore/x/y/c.txt", "mudou")
        with self.subTest(pair="whole"):
            result = check(self.fx, txt, tree)
            self.assertTrue(result.out.startswith("\nLista: %s\n" % csv), result.out)
            self.assertEqual(result.report, "DIFERENTE /x/y/c.txt (SHA-256)\n"
                             + summary(ok=3, different=1))
        with open(csv, "rb") as f:
            rows = f.read().splitlines(keepends=True)
        for cut, given in ((csv, txt), (txt, csv)):
            with self.subTest(cut=os.path.basename(cut), given=os.path.basename(given)):
                backup = self.fx.path("copia")
                shutil.copyfile(cut, backup)
                with open(cut, "rb") as f:
                    whole = f.read()
                # Cut at a line end, as an interrupted run leaves it.
                self.fx.write(cut, whole[:whole.rindex(b"\n", 0, len(whole) - 1) + 1])
                result = check(self.fx, given, tree)
                self.assertEqual(result.status, 2, result.out)
                self.assertEqual(result.err, "\nERRO: As listas %s e %s, do mesmo cálculo, não têm "
                                 "as mesmas entradas: uma delas ficou incompleta (o cálculo foi "
                                 "interrompido ou falhou ao gravá-la)\n"
                                 % (typed(txt) if not WINDOWS else windows_path(txt),
                                    typed(csv) if not WINDOWS else windows_path(csv)))
                shutil.move(backup, cut)
        with self.subTest(pair="planted"):
            # Another tool's list beside a CSV of one row it does not match.
            sums = "".join("%s  %s\n" % (digest("SHA-256", data), name) for name, data in
                           (("a.txt", b"a" * 1000), ("x/y/c.txt", b"c" * 3000)))
            listed = self.fx.write("arvore/SHA256SUMS.txt", sums.encode())
            self.fx.write("arvore/SHA256SUMS.csv", rows[0])
            result = check(self.fx, listed)
            self.assertTrue(result.out.startswith("\nLista: %s\n" % listed), result.out)
            self.assertIn("DIFERENTE x/y/c.txt (SHA-256)\n", result.report)
            self.assertEqual(result.status, 1)

    @unittest.skipIf(WINDOWS, "no line breaks in Windows names")
    def test_names_with_line_breaks_check_through_the_runs_csv(self):
        tree = self.fx.mkdir("arvore")
        for name in ("cr\r", "nova\nlinha", "a.txt"):
            self.fx.write(os.path.join("arvore", name), name)
        txt, _ = quenvale_lists(self.fx, ["2", tree, "4", "", ""], tree)
        self.assert_check(check(self.fx, txt), summary(ok=3), 0)


class OptionsTest(VerifyTestCase):
    def test_version_help_and_combined_short_options(self):
        for option in ("--versao", "--help", "-h", "--ajuda") + (("/?",) if WINDOWS else ()):
            with self.subTest(option=option):
                result = check(self.fx, option, untyped=("/?",))
                self.assertEqual((result.status, result.err), (0, ""))
                if option == "--versao":
                    self.assertEqual(result.out, "quenvale-verificar %s\n" % VERSION)
                else:
                    self.assertTrue(result.out.startswith("Uso: quenvale-verificar [OPÇÕES] "
                                                          "LISTA [DIRETÓRIO]\n"), result.out)
                    for documented in ("--ignorar-ausentes", "--sem-novos", "--relatorio ARQUIVO",
                                       "--sem-relatorio", "--versao", "--help", "-a NOME", "-v"):
                        self.assertIn(documented, result.out)
        tree = self.make_tree()
        listed = self.fx.write("lista", ("%s  a.txt\n" % digest("SHA-256", b"a" * 1000)).encode())
        result = check(self.fx, "-va", "SHA-256", listed, tree)
        self.assert_check(result, "OK a.txt\n" + summary(ok=1), 0)

    def test_list_on_standard_input_and_the_report_where_asked(self):
        tree = self.make_tree()
        sums = ("%s  a.txt\n" % digest("SHA-256", b"a" * 1000)).encode()
        result = check(self.fx, "-a", "SHA-256", "-", stdin=sums, cwd=tree)
        self.assert_check(result, summary(ok=1), 0)
        self.assertTrue(result.out.startswith("\nLista: (entrada padrão)\nDiretório: .\n"))
        [report] = [n for n in os.listdir(tree) if REPORT_RE.match(n)]
        self.assertIn("Relatório gravado em: %s\n" % report, result.out)
        os.remove(os.path.join(tree, report))
        named = self.fx.path("relatorio.txt")
        result = check(self.fx, "-a", "SHA-256", "--relatorio", named, "-", tree, stdin=sums)
        self.assert_check(result, summary(ok=1), 0)
        with open(named, encoding="utf-8") as f:
            self.assertTrue(f.read().endswith("\n\n" + summary(ok=1)))
        result = check(self.fx, "--sem-relatorio", "-a", "SHA-256", "-", tree, stdin=sums)
        self.assert_check(result, summary(ok=1), 0)
        self.assertNotIn("Relatório gravado", result.out)
        self.assertEqual([n for n in os.listdir(tree) if REPORT_RE.match(n)], [])

    def test_ignoring_missing_files_agrees_with_sha256sum(self):
        # SHA256SUMS of four images, of which one was downloaded.
        images = {"a.iso": b"a" * 3000, "b.iso": b"b" * 100, "c.iso": b"c", "d.iso": b"d" * 7}
        downloads = self.fx.mkdir("downloads")
        sums = "".join("%s  %s\n" % (digest("SHA-256", data), name)
                       for name, data in sorted(images.items()))
        listed = self.fx.write("downloads/SHA256SUMS", sums.encode())
        for present, status in ((["b.iso"], 0), ([], 1)):
            with self.subTest(present=present):
                for name in present:
                    self.fx.write(os.path.join("downloads", name), images[name])
                result = check(self.fx, "--ignorar-ausentes", "--sem-relatorio", listed)
                self.assertEqual(result.status, status, result.out + result.err)
                self.assertNotIn("AUSENTE ", result.out)
                self.assertIn("Ausentes ignorados: %d\n" % (4 - len(present)), result.out)
                if shutil.which("sha256sum"):
                    peer = subprocess.run(["sha256sum", "--ignore-missing", "-c", "SHA256SUMS"],
                                          cwd=downloads, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                    self.assertEqual(peer.returncode, status, peer.stdout + peer.stderr)
                for name in present:
                    os.remove(os.path.join(downloads, name))


class ReportFileTest(VerifyTestCase):
    @unittest.skipIf(WINDOWS, UNDER_WINE_NO_REPARSE_POINTS)
    def test_a_link_at_the_reports_name_is_never_written_through(self):
        # The names of the next seconds each lead to a file that must stay
        # as it is, whichever second the check ends in.
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        target = self.fx.write("alvo", b"intocado")
        now = time.time()
        planted = set()
        for second in range(-1, 30):
            name = time.strftime("verificacao_%Y%m%d_%H%M%S.txt", time.localtime(now + second))
            os.symlink(target, os.path.join(tree, name))
            planted.add(name)
        result = check(self.fx, txt)
        self.assert_check(result, summary(ok=4), 0)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"intocado")
        [written] = [n for n in os.listdir(tree) if REPORT_RE.match(n) is None
                     and n.startswith("verificacao_")]
        self.assertRegex(written, r"^verificacao_\d{8}_\d{6}_2\.txt$")
        self.assertIn(written[:-6] + ".txt", planted)
        self.assertIn("Relatório gravado em: %s\n" % os.path.join(tree, written), result.out)
        self.assertFalse(os.path.islink(os.path.join(tree, written)))

    def test_control_characters_never_reach_the_screen_or_the_report(self):
        tree = self.make_tree()
        sha = digest("SHA-256", b"a" * 1000)
        forged = "\nResumo: 99 OK\x1b[2K"
        listed = self.fx.write("lista.txt", (
            "SHA256\x1b[31m (a.txt) = %s\n%s SHA-256 a.txt\n" % (sha, sha)).encode())
        self.fx.write("lista.csv", ("%s,\"SHA-256%s\",a.txt\n%s,SHA-256,a.txt\n"
                                    % (sha, forged, sha)).encode())
        if not WINDOWS:
            self.fx.write(os.path.join("arvore", "novo" + forged), b"n")
        for given in (listed, listed[:-4] + ".csv"):
            with self.subTest(list=os.path.basename(given)):
                result = check(self.fx, given, tree)
                [report] = [n for n in os.listdir(self.fx.root) if REPORT_RE.match(n)]
                with open(os.path.join(self.fx.root, report), encoding="utf-8") as f:
                    written = f.read()
                os.remove(os.path.join(self.fx.root, report))
                for text in (result.out, written):
                    self.assertNotIn("\x1b", text)
                    self.assertNotIn("\nResumo: 99", text)
                    self.assertEqual(len(SUMMARY_RE.findall(text)), 1, text)
                self.assertIn("LINHA 1: algoritmo ", result.out)
                if not WINDOWS:
                    self.assertIn("NOVO novo\\nResumo: 99 OK\\x1b[2K\n", result.out)
                time.sleep(1.05)  # the next report's name must not be this one's


@unittest.skipUnless(WINDOWS, "a console of its own is a Windows matter")
class OwnConsoleTest(VerifyTestCase):
    """Started alone on a console, as from the file manager or by a drop, the
    program waits for Enter, so that the report stays readable; started from a
    console window (here cmd), it never waits."""

    def test_waits_for_enter_only_on_a_console_of_its_own(self):
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        session = ConsoleSession(self.fx, argv=[verifier(), windows_path(txt)])
        session.wait_for("Resumo: 4 OK")
        session.wait_for("Tecle Enter para sair.")
        session.type("")
        self.assertEqual(session.finish().status, 0)
        time.sleep(1.05)  # the next report's name must not be this one's
        session = ConsoleSession(self.fx, argv=["cmd", "/c", windows_path(verifier()), windows_path(txt)])
        result = session.finish()
        self.assertEqual(result.status, 0)
        self.assertIn(b"Resumo: 4 OK", result.stdout)
        self.assertNotIn(b"Tecle Enter", result.stdout)

    def test_never_waits_on_a_console_without_a_window(self):
        # As Task Scheduler and services start it (CREATE_NO_WINDOW): the
        # console is the program's alone, and nobody sees it to press Enter.
        tree = self.make_tree()
        txt, _ = quenvale_lists(self.fx, ["3", tree, "", "13", "", ""], tree)
        session = ConsoleSession(self.fx, argv=[verifier(), windows_path(txt)], start_as="n")
        self.assertEqual(session.finish().status, 0)
        reports = [n for n in os.listdir(tree) if REPORT_RE.match(n)]
        self.assertEqual(len(reports), 1, reports)
        with open(os.path.join(tree, reports[0]), encoding="utf-8") as report:
            self.assertIn("Resumo: 4 OK", report.read())


@unittest.skipUnless(WINDOWS, "a trailing backslash before a quote is a Windows command line's")
class TrailingBackslashTest(VerifyTestCase):
    def test_a_quoted_folder_with_a_trailing_backslash_names_the_folder(self):
        # As PowerShell completes a folder: "C:\Fotos 2024\", which the C
        # runtime would read as a name ending in a quote.
        self.fx.write("Fotos 2024/a.txt", "a" * 1000)
        listed = self.fx.write("listas/SHA256SUMS",
                               ("%s  a.txt\n" % digest("SHA-256", b"a" * 1000)).encode())
        folder = windows_path(self.fx.path("Fotos 2024")) + "\\"
        for rest in ['"%s" "%s"' % (windows_path(listed), folder),
                     '"%s" "%s" -a SHA-256' % (windows_path(listed), folder)]:
            with self.subTest(rest=rest):
                self.assert_check(check(self.fx, rest, start_as="l"), summary(ok=1), 0)


@unittest.skipUnless(WINDOWS, "names that ignore case are Windows names")
class NamesInOtherCaseTest(VerifyTestCase):
    def test_names_in_other_case_are_the_same_files(self):
        tree = self.make_tree()
        sha = digest("SHA-256", b"a" * 1000)
        listed = self.fx.write("listas/lista.sha256", ("%s  A.TXT\n" % sha).encode())
        # One level: the other files of the tree lie below it.
        self.assert_check(check(self.fx, listed, tree), summary(ok=1), 0)


if __name__ == "__main__":
    unittest.main()
