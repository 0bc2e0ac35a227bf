"""The Linux release files as users meet them: the Debian package installed,
run and removed; the tarball's program unpacked and run away from the build
tree, on the C library alone; the manual pages; cmake --install and the
removal of what it placed.

scripts/test package makes the files and names them:
    QUENVALE_DEB=<.deb> QUENVALE_TARBALL=<.tar.gz> QUENVALE_LINUX_BUILD=<build folder> \\
    python3 -m unittest discover -s tests/package -p "*_test.py" -v
"""

import atexit
import contextlib
import fcntl
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
from harness import *  # noqa: E402,F403

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
INSTALLED = "/usr/bin/quenvale"
INSTALLED_VERIFIER = "/usr/bin/quenvale-verificar"
PROGRAMS = ("quenvale", "quenvale-verificar")
# What the tarball's program may need: the C library's own files.
C_LIBRARY = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
# Serialises the install tests of every checkout on this machine: there is
# one system package database.
INSTALL_LOCK_NAME = "quenvale-package-test.lock"

# Pairs of names that only Unicode's full lower-case mapping puts in this
# order (the simple mapping, or none, puts each the other way): İ (U+0130)
# lowers to i and a combining dot; a capital sigma that ends a word lowers to
# the final ς, which sorts before σ; É lowers to é.
CASE_PAIRS = [("i\u0307a", "İz"), ("ΟΔΟΣ", "οδοςα"), ("éa", "Éz")]


def release_file(variable):
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest("%s is not set: scripts/test package sets it" % variable)
    return os.path.abspath(path)


def command(*argv, **options):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=RUN_TIMEOUT * 5, **options)


_unpacked = {}


def unpacked_tarball():
    """The tarball unpacked into a folder of its own, away from the build tree: its top folder."""
    tarball = release_file("QUENVALE_TARBALL")
    if tarball not in _unpacked:
        directory = tempfile.mkdtemp(prefix="quenvale-tarball-")
        os.chmod(directory, 0o755)
        atexit.register(shutil.rmtree, directory, True)
        with tarfile.open(tarball) as archive:
            tops = {member.name.split("/")[0] for member in archive.getmembers()}
            if len(tops) != 1:
                raise AssertionError("the tarball holds more than one top folder: %s" % tops)
            archive.extractall(directory)
        _unpacked[tarball] = os.path.join(directory, tops.pop())
    return _unpacked[tarball]


def files_below(top):
    out = set()
    for folder, _, names in os.walk(top):
        out.update(os.path.relpath(os.path.join(folder, n), top) for n in names)
    return out


def linked_libraries(program):
    """(name, path or None) of every library that ldd lists for `program`."""
    done = command("ldd", program)
    if done.returncode != 0:
        raise AssertionError("ldd failed: " + done.stderr)
    out = []
    for line in done.stdout.splitlines():
        words = line.split()
        if "=>" in words:
            out.append((words[0], words[2] if words[2].startswith("/") else None))
        elif words:
            out.append((os.path.basename(words[0]), words[0] if words[0].startswith("/") else None))
    return out


def glibc_needed(program):
    versions = re.findall(r"\(GLIBC_([0-9.]+)\)", command("objdump", "-T", program).stdout)
    return max(versions, key=lambda v: tuple(map(int, v.split("."))))


def readme():
    with open(os.path.join(CHECKOUT, "README.md"), encoding="utf-8") as f:
        return f.read()


class TarballTest(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = unpacked_tarball()
        cls.program = os.path.join(cls.top, "bin", "quenvale")

    def setUp(self):
        patcher = mock.patch.dict(os.environ, {"QUENVALE_BIN": self.program})
        patcher.start()
        self.addCleanup(patcher.stop)
        super().setUp()

    def test_layout(self):
        self.assertEqual(files_below(self.top), {
            "bin/quenvale", "bin/quenvale-verificar",
            "share/man/man1/quenvale.1", "share/man/pt_BR/man1/quenvale.1",
            "share/man/man1/quenvale-verificar.1", "share/man/pt_BR/man1/quenvale-verificar.1",
            "share/doc/quenvale/README.md", "share/doc/quenvale/copyright",
        } | {"share/doc/quenvale/third-party/" + work
             for work in ("blake3", "nlohmann-json", "openssl", "icu", "fmt")})

    def test_needs_the_c_library_alone_of_the_glibc_the_readme_names(self):
        names = {name for name, _ in linked_libraries(self.program)}
        self.assertLessEqual(names, C_LIBRARY)
        stated = set(re.findall(r"glibc (\d+\.\d+) or later", readme()))
        self.assertEqual(stated, {glibc_needed(self.program)})

    def test_dialogue_away_from_the_build_tree_lowers_names_fully(self):
        src = self.fx.mkdir("fotos")
        names = [name for pair in CASE_PAIRS for name in pair] + ["B.txt", "a.txt"]
        for name in names:
            self.fx.write("fotos/" + name, name * 7)
        order = sorted_names([n.encode() for n in names])
        for first, second in CASE_PAIRS:
            self.assertLess(order.index(first.encode()), order.index(second.encode()))
        files = [(display_of(n), os.path.join(src.encode(), n)) for n in order]
        out = self.fx.mkdir("saida")
        # The records go through the temporary file in the run's TMPDIR.
        result = run(self.fx, answers("2", "fotos", "14", "4,13", "saida", "2"))
        dialogue = (MODE_MENU + PATH_DIR + ALGORITHM_MENU + SEVERAL_PROMPT + phase2("fotos")
                    + store_prompt(2 * len(order)))
        self.assert_completed(result, dialogue, "saida", out,
                              records(files, ["SHA-256", "BLAKE3"]), len(order), single=False)

    def test_runs_in_a_root_that_holds_only_the_c_library(self):
        root = self.fx.mkdir("root")
        for name, path in linked_libraries(self.program):
            if name in C_LIBRARY and path is not None:
                os.makedirs(os.path.dirname(root + path), exist_ok=True)
                shutil.copy(path, root + path)
        shutil.copy(self.program, os.path.join(root, "quenvale"))
        shutil.copy(self.program + "-verificar", os.path.join(root, "quenvale-verificar"))
        os.mkdir(os.path.join(root, "tmp"))
        data = {"a.txt": b"a" * 10_000, "b.txt": os.urandom(70_000)}
        for name, content in data.items():
            self.fx.write("root/d/" + name, content)
        argv = (["chroot", root, "/quenvale"] if running_as_root()
                else ["unshare", "--map-root-user", "--root=" + root, "/quenvale"])
        if shutil.which(argv[0]) is None:
            self.skipTest("%s is missing: no root of its own can be set up" % argv[0])
        argv[0] = shutil.which(argv[0])
        # Nothing of this environment reaches the program but its temporary directory.
        done = subprocess.run(argv, input=answers("2", "/d", "14", "4,10,13", "", "2"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={"TMPDIR": "/tmp"}, timeout=RUN_TIMEOUT)
        if not running_as_root() and b"unshare failed" in done.stderr:
            self.skipTest("no user namespace here to set up a root of its own: %s"
                          % done.stderr.decode().strip())
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertTrue(done.stdout.decode().endswith(DONE), done.stdout.decode())
        recs = records([(n, self.fx.path("root", "d", n)) for n in sorted(data)],
                       ["SHA-256", "SHA3-512", "BLAKE3"])
        [text] = [n for n in os.listdir(self.fx.path("root", "d")) if n.endswith(".txt")
                  and n.startswith("checksum_")]
        with open(self.fx.path("root", "d", text), "rb") as f:
            self.assertEqual(f.read(), text_bytes(recs))
        self.assertEqual(os.listdir(self.fx.path("root", "tmp")), [])
        # The checking program, in the same root, on the list just written.
        argv[-1] = "/quenvale-verificar"
        checked = subprocess.run(argv + ["/d/" + text], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env={"TMPDIR": "/tmp"}, timeout=RUN_TIMEOUT)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("Resumo: 2 OK, 0 DIFERENTE", checked.stdout.decode())


class ManualPagesTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        top = unpacked_tarball()
        cls.program = os.path.join(top, "bin", "quenvale")
        cls.all_pages = {(name, language): os.path.join(top, "share", "man", folder, "man1",
                                                        name + ".1")
                         for name in PROGRAMS for language, folder in (("en", ""), ("pt_BR", "pt_BR"))}
        cls.pages = {language: page for (name, language), page in cls.all_pages.items()
                     if name == "quenvale"}

    def test_pages_format_without_warnings(self):
        for (name, language), page in self.all_pages.items():
            with self.subTest(program=name, language=language):
                groff = command("groff", "-k", "-ww", "-z", "-man", "-Tutf8", page)
                self.assertEqual((groff.returncode, groff.stderr), (0, ""))
                man = command("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page,
                              env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual((man.returncode, man.stderr), (0, ""))
                lexgrog = command("lexgrog", page)
                self.assertEqual(lexgrog.returncode, 0, lexgrog.stdout + lexgrog.stderr)
                self.assertIn(': "%s - ' % name, lexgrog.stdout)

    def test_the_program_texts_stand_as_it_prints_them(self):
        banner = run_program_banner(self.program)
        texts = [
            banner, MODE_MENU, INVALID_OPTION, PATH_FILE, PATH_DIR, EMPTY_PATH, NOT_A_FILE,
            NOT_A_DIR, RELATIVE_QUESTION, RELATIVE_REFUSED, ALGORITHM_MENU, INVALID_ENTRY,
            SEVERAL_PROMPT, SEVERAL_EMPTY, SEVERAL_NONE, phase1_intro("fotos"), PHASE1_EMPTY,
            PHASE1_NOT_DIR, PHASE1_NOT_WRITABLE, phase2("fotos"), phase2_not_dir("fotos"),
            phase2_not_writable("fotos"), EMPTY_LIST, store_prompt(2), TEMP_FALLBACK,
            found_block(2, "fotos/checksum_20260225_101500.txt",
                        "fotos/checksum_20260225_101500.csv"),
            DONE, READ_ERROR_EOF,
            "ERRO: Falha ao calcular hash de: fotos/capa.jpg: Não foi possível abrir o arquivo.: "
            + EACCES,
        ]
        for language, page in self.pages.items():
            with self.subTest(language):
                rendered = command("man", "-l", page,
                                   env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="300"))
                lines = [line.rstrip() for line in rendered.stdout.splitlines()]
                missing = [line.rstrip() for text in texts for line in text.split("\n")
                           if line.strip() and not shown_as_is(line.rstrip(), lines)]
                self.assertEqual(missing, [])
                self.assertRegex(rendered.stdout, r"\n *" + THROUGHPUT_RE.pattern)


def run_program_banner(program):
    """The banner's two lines, as the program prints them."""
    done = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    return "\n".join(done.stdout.decode().split("\n")[:2])


def shown_as_is(text, rendered_lines):
    """Whether a rendered line is `text` after the page's indentation alone."""
    return any(line.endswith(text) and not line[:len(line) - len(text)].strip()
               for line in rendered_lines)


class CmakeInstallTest(unittest.TestCase):
    def test_manifest_lists_what_was_placed_and_the_readme_removes_it(self):
        build = release_file("QUENVALE_LINUX_BUILD")
        prefix = tempfile.mkdtemp(prefix="quenvale-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        done = command("cmake", "--install", build, "--prefix", prefix)
        self.assertEqual(done.returncode, 0, done.stderr)
        manifest = os.path.join(build, "install_manifest.txt")
        with open(manifest, encoding="utf-8") as f:
            listed = {os.path.relpath(line, prefix) for line in f.read().splitlines()}
        self.assertEqual(listed, files_below(prefix))
        self.assertEqual(listed, {
            "bin/quenvale", "share/man/man1/quenvale.1", "share/man/pt_BR/man1/quenvale.1",
            "bin/quenvale-verificar", "share/man/man1/quenvale-verificar.1",
            "share/man/pt_BR/man1/quenvale-verificar.1", "share/doc/quenvale/README.md", "share/doc/quenvale/copyright",
            "share/doc/quenvale/third-party/blake3",
            "share/doc/quenvale/third-party/nlohmann-json"})
        # The README's command, without sudo, on this manifest.
        [removal] = re.findall(r"^ *sudo (xargs .*) < build/release/install_manifest\.txt$",
                               readme(), re.M)
        done = subprocess.run(["bash", "-c", removal + ' < "$0"', manifest],
                              stderr=subprocess.PIPE, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(files_below(prefix), set())


class ReadmeInstallLinesTest(unittest.TestCase):
    """The README's install lines, as copied into a shell in the clone."""

    def test_the_debian_package_line_names_the_package_made(self):
        deb = release_file("QUENVALE_DEB")
        [line] = re.findall(r"^ {4}sudo (apt install \./\S+)$", readme(), re.M)
        named = os.path.join(CHECKOUT, line.split()[-1])
        self.assertTrue(os.path.exists(named) and os.path.samefile(named, deb), line)
        # apt takes it as a package file (a path it does not find is "Unsupported file").
        done = command("apt-get", "install", "--simulate", line.split()[-1], cwd=CHECKOUT)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_tarball_lines_unpack_and_start_the_program(self):
        release_file("QUENVALE_TARBALL")
        block = readme().split("### The tarball", 1)[1].split("###", 1)[0]
        lines = re.findall(r"^ {4}(\S.*)$", block, re.M)
        self.assertEqual(len(lines), 2, lines)
        home = tempfile.mkdtemp(prefix="quenvale-readme-")
        self.addCleanup(shutil.rmtree, home, True)
        done = subprocess.run(["bash", "-c", " && ".join(lines) + " < /dev/null"], cwd=CHECKOUT,
                              env=dict(os.environ, HOME=home), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        self.assertTrue(done.stdout.decode().startswith(BANNER_FIRST_LINE + "\n"),
                        done.stdout + done.stderr)


class RunScriptTest(unittest.TestCase):
    def test_starts_the_program_in_the_callers_folder(self):
        # The script in a clone of its own, with the steps before the start
        # stubbed: the "program" says where it was started.
        top = tempfile.mkdtemp(prefix="quenvale-run-")
        self.addCleanup(shutil.rmtree, top, True)
        clone, stubs, caller = (os.path.join(top, name) for name in ("clone", "stubs", "caller"))
        for folder in (os.path.join(clone, "scripts"), os.path.join(clone, "build", "release"),
                       stubs, caller):
            os.makedirs(folder)
        shutil.copy2(os.path.join(CHECKOUT, "scripts", "run"), os.path.join(clone, "scripts"))
        for path, body in ((os.path.join(clone, "scripts", "install-deps"), "exit 0"),
                           (os.path.join(stubs, "cmake"), "exit 0"),
                           (os.path.join(clone, "build", "release", "quenvale"), "pwd")):
            with open(path, "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        environment = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])
        for script in (os.path.join(clone, "scripts", "run"), "../clone/scripts/run"):
            with self.subTest(script=script):
                done = subprocess.run([script], cwd=caller, env=environment, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=RUN_TIMEOUT)
                self.assertEqual((done.returncode, done.stdout), (0, caller + "\n"), done.stderr)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = release_file("QUENVALE_DEB")

    def control(self, field):
        return command("dpkg-deb", "-f", self.deb, field).stdout.strip()

    def test_lintian_finds_no_error(self):
        done = command("lintian", "--display-level", ">=pedantic", "-E", "-I", self.deb)
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
        self.assertEqual([t for t in tags if t.startswith("E: ")], [], "\n".join(tags))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for tag in tags:
            print("lintian:", tag, file=sys.stderr)

    def test_depends_names_the_package_of_every_library_linked(self):
        folder = tempfile.mkdtemp(prefix="quenvale-deb-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertEqual(command("dpkg-deb", "-x", self.deb, folder).returncode, 0)
        owners = set()
        for program_name in PROGRAMS:
            for name, path in linked_libraries(os.path.join(folder, "usr/bin", program_name)):
                if path is not None and name != "ld-linux-x86-64.so.2":
                    owners.add(package_of(path))
        entries = [entry.strip() for entry in self.control("Depends").split(",")]
        for entry in entries:
            self.assertRegex(entry, r"^\S+ \(>= \S+\)$")
        self.assertEqual({entry.split()[0] for entry in entries}, owners)


class InstalledPackageTest(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = release_file("QUENVALE_DEB")

    def setUp(self):
        # The program under test exists only once the package is installed.
        self.fx = Fixture()
        self.addCleanup(self.fx.cleanup)

    def test_installed_program_runs_and_removal_leaves_nothing(self):
        sudo = self.privileges()
        listed = package_paths(self.deb)
        with install_lock():
            if package_status() == "installed":
                self.skipTest("a quenvale package is installed on this machine; this test "
                              "would replace and remove it")
            present_before = {p for p in listed if os.path.lexists(p)}
            self.assertNotIn(INSTALLED, present_before)
            self.dpkg(sudo, "-i", self.deb)
            try:
                self.check_installed()
            finally:
                self.dpkg(sudo, "-r", "quenvale")
            self.assertEqual([p for p in listed if p not in present_before and os.path.lexists(p)],
                             [])
            self.assertIn(package_status(), ("", "not-installed"))

    def check_installed(self):
        self.assertEqual(command("man", "-w", "quenvale").stdout.strip(),
                         "/usr/share/man/man1/quenvale.1.gz")
        for name in PROGRAMS:
            self.assertEqual(command("man", "-w", name).stdout.strip(),
                             "/usr/share/man/man1/%s.1.gz" % name)
            self.assertEqual(command("man", "-L", "pt_BR", "-w", name).stdout.strip(),
                             "/usr/share/man/pt_BR/man1/%s.1.gz" % name)
        self.fx.write("arquivo/capa.jpg", b"capa" * 1000)
        self.fx.write("arquivo/2024/jan/a.jpg", b"janeiro")
        src = self.fx.path("arquivo")
        with mock.patch.dict(os.environ, {"QUENVALE_BIN": INSTALLED}):
            self.assertEqual(program(), INSTALLED)
            result = run(self.fx, answers("3", src, "", "14", "1,6", "", ""))
        dialogue = (MODE_MENU + PATH_DIR + RELATIVE_QUESTION + ALGORITHM_MENU + SEVERAL_PROMPT
                    + phase2(src) + store_prompt(4))
        files = [("capa.jpg", self.fx.path("arquivo", "capa.jpg")),
                 ("/2024/jan/a.jpg", self.fx.path("arquivo", "2024", "jan", "a.jpg"))]
        stamp = self.assert_completed(result, dialogue, src, src,
                                      records(files, ["MD5", "SHA-512"]), 2, single=False)
        checked = command(INSTALLED_VERIFIER, os.path.join(src, "checksum_%s.txt" % stamp))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("Resumo: 2 OK, 0 DIFERENTE", checked.stdout)

    def privileges(self):
        """What installing takes: nothing as root, else sudo without a password, else a skip."""
        if running_as_root():
            return []
        if shutil.which("sudo") and command("sudo", "-n", "true").returncode == 0:
            return ["sudo", "-n"]
        self.skipTest("installing a package needs root, or sudo without a password")

    def dpkg(self, sudo, *arguments):
        # Another program may hold the package database for a while (apt-get).
        deadline = time.time() + 300
        while True:
            done = command(*sudo, "dpkg", *arguments)
            if done.returncode == 0 or "lock" not in done.stderr or time.time() > deadline:
                break
            time.sleep(2)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


def package_status():
    """dpkg's word for the quenvale package's state; empty when it knows none."""
    return command("dpkg-query", "-W", "-f", "${db:Status-Status}", "quenvale").stdout


def package_of(path):
    """The installed package that owns a library; usrmerge may list it under /usr or not."""
    candidates = [path, "/usr" + path] if not path.startswith("/usr/") else [path, path[4:]]
    for candidate in candidates:
        done = command("dpkg-query", "-S", candidate)
        if done.returncode == 0:
            return done.stdout.split(":")[0]
    raise AssertionError("no installed package owns %s" % path)


def package_paths(deb):
    """Every path the package holds, folders included, as installed."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True,
                         timeout=RUN_TIMEOUT).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        names = {os.path.normpath("/" + m.name) for m in archive.getmembers()}
    return sorted(names - {"/"})


@contextlib.contextmanager
def install_lock():
    folder = "/run/lock" if os.access("/run/lock", os.W_OK) else tempfile.gettempdir()
    with open(os.path.join(folder, INSTALL_LOCK_NAME), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


if __name__ == "__main__":
    unittest.main()
