"""Drives the built program end to end: fixtures, runs, transcripts, digests.

The program under test is named by the environment variable QUENVALE_BIN,
the checking program by QUENVALE_VERIFY_BIN, the version they should report
by QUENVALE_VERSION (the build folder's version.txt), and the helper that
prints the system's error texts by QUENVALE_OS_ERROR_TEXT (optional on
Linux, where the C library's words serve); ctest sets all four:
    QUENVALE_BIN=<program> QUENVALE_VERIFY_BIN=<checker> QUENVALE_VERSION=<version> \
    python3 -m unittest discover -s tests/e2e -p "*_test.py" -v
(ctest runs each module on its own through run.py, which lists its skips.)
Every run gets its own TMPDIR inside the test's scoped directory, so runs
never share the fixed temporary store file.

A Windows build (QUENVALE_BIN ending in .exe) runs under Wine, or under the
runner named by QUENVALE_RUNNER. Its runs see the fixture through Wine's Z:
drive (typed "/tmp/x" is "\\tmp\\x" on the current drive, Z:), and the checks
follow the Windows conventions where the program's output differs.
"""

import atexit
import fcntl
import glob
import hashlib
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

# --- The system the program is built for ---------------------------------------

WINDOWS = os.environ.get("QUENVALE_BIN", "").lower().endswith(".exe")
RUNNER = os.environ.get("QUENVALE_RUNNER") or ("/usr/lib/wine/wine64" if WINDOWS else "")
WINE_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            os.pardir, os.pardir, "scripts", "wine-session")
# What a Windows file name cannot hold.
WINDOWS_RESERVED = set(b'<>:"/\\|?*') | set(range(32))

UNDER_WINE_NO_FIFO = "Windows has no FIFOs: Wine would show a Unix FIFO as a file that never ends"
UNDER_WINE_NO_PERMISSIONS = ("this case's Unix permissions do not stage its Windows "
                             "counterpart under Wine")
UNDER_WINE_NO_REPARSE_POINTS = ("Wine 8 shows a Unix symbolic link as the file it leads to, not "
                                "as a reparse point, so a planted link cannot be staged")
UNDER_WINE_INVALID_NAMES = ("names that are not valid UTF-8 have no Windows form: Wine shows "
                            "them with U+FFFD")


def _children_start_with_default_interruptions():
    """A test run started with Ctrl+C or hang-up ignored (nohup, a background job
    of a script) would pass that on to every program it starts, which then
    rightly keeps it ignored: the interruption tests would wait for ever. The
    runner goes on ignoring them, through a handler that does nothing, which a
    started program does not inherit."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, lambda *_: None)


_children_start_with_default_interruptions()


def windows_path(path):
    """A host path as a Windows user types it: Wine's Z: drive is the host's root."""
    return "Z:" + path.replace("/", "\\")


def shown_join(directory, name):
    """A directory and a name joined as the program shows them: a backslash on Windows."""
    if not WINDOWS:
        return os.path.join(directory, name)
    if directory == "" or directory.endswith(("/", "\\", ":")):
        return directory + name
    return directory + "\\" + name


def legal_name(name):
    """Whether a file name (bytes) can exist as such on this build's system."""
    if not WINDOWS:
        return True
    try:
        name.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return not any(c in WINDOWS_RESERVED for c in name) and not name.endswith((b" ", b"."))


def add_fifo(path):
    """A FIFO where the system has them; Windows does not (see UNDER_WINE_NO_FIFO)."""
    if not WINDOWS:
        os.mkfifo(path)


def normalise_console(raw):
    """stderr read from a pty. Wine's console wraps the output in cursor hide
    and show sequences and writes each "\\n" as "\\r\\n"; the program writes neither."""
    if not WINDOWS:
        return raw
    for sequence in (b"\x1b[?25l", b"\x1b[?25h"):
        raw = raw.replace(sequence, b"")
    return raw.replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")


_wine_started = False


def _start_wine():
    """A warm, persistent Wine session before the first run. The session
    script starts the server outside any pipe of ours."""
    global _wine_started
    if _wine_started or not WINDOWS:
        return
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEPREFIX", os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quenvale", "wine"))
    subprocess.run([WINE_SESSION, "start"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=300)
    _wine_started = True


def _as_nobody(argv):
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + argv


_wine_user_directory = None


def _wine_user_environment():
    """The environment of a Windows run as the unprivileged user: a Wine prefix
    and a Wine session of that user's own (Wine refuses a prefix that another
    user owns), made at the first such run and removed when the suite ends."""
    global _wine_user_directory
    if _wine_user_directory is None:
        directory = tempfile.mkdtemp(prefix="quenvale-e2e-wine-user-")
        os.chmod(directory, 0o755)
        os.chown(directory, NOBODY, NOBODY)
        _wine_user_directory = directory
        atexit.register(_end_wine_user_session, directory)
        subprocess.run(_as_nobody(["env"] + ["%s=%s" % kv for kv in _wine_user_variables().items()]
                                  + [WINE_SESSION, "start"]),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
    return _wine_user_variables()


def _wine_user_variables():
    return {"HOME": _wine_user_directory, "WINEPREFIX": os.path.join(_wine_user_directory, "prefix"),
            "WINEDEBUG": "-all"}


def _end_wine_user_session(directory):
    subprocess.run(_as_nobody(["env"] + ["%s=%s" % kv for kv in _wine_user_variables().items()]
                              + [WINE_SESSION, "stop"]),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    shutil.rmtree(directory, ignore_errors=True)


RUN_TIMEOUT = 60
# After a few runs have hung, later runs get less time, so that a program that
# hangs every time still lets the suite finish and report.
SHORT_TIMEOUT = 3
_hung_runs = 0
OUTPUT_LIMIT = 4 << 20
NOBODY = 65534

# --- The program's own words ------------------------------------------------

VERSION = os.environ.get("QUENVALE_VERSION", "")
BANNER_FIRST_LINE = "=== Quenvale (C++) - Versão: %s ===" % VERSION

MODE_MENU = (
    "\n"
    "Você quer calcular um hash de um arquivo ou de um diretório inteiro?\n"
    "1 - Arquivo\n"
    "2 - Diretório inteiro\n"
    "3 - Diretório inteiro recursivamente (inclui todas as pastas dentro do diretório)\n"
    "Escolha (1/2/3): "
)
INVALID_OPTION = "Opção inválida. Tente novamente.\n"

PATH_FILE = "Digite o caminho completo do arquivo: "
PATH_DIR = "Digite o caminho completo do diretório: "
EMPTY_PATH = "Caminho vazio. Tente novamente.\n"
NOT_A_FILE = "O caminho não é um arquivo válido.\n"
NOT_A_DIR = "O caminho não é um diretório válido.\n"

RELATIVE_QUESTION = "Quer que seja mostrado o caminho relativo dos arquivos? (s/n) [s]: "
RELATIVE_REFUSED = "Resposta inválida. Digite 's' ou 'n' (Enter = 's').\n"

ALGORITHMS = [
    "MD5", "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512",
    "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512",
    "BLAKE2b", "BLAKE2s", "BLAKE3",
]
ALGORITHM_MENU = (
    "\nQual algoritmo?\n"
    + "".join("%d - %s\n" % (i + 1, name) for i, name in enumerate(ALGORITHMS))
    + "14 - Algoritmos ao mesmo tempo\n"
    + "Escolha (1..14): "
)
INVALID_ENTRY = "Entrada inválida. Tente novamente.\n"
SEVERAL_PROMPT = "Digite o número dos algoritmos separados por vírgula (ex: 4,13).\n> "
SEVERAL_EMPTY = "Você não digitou nada. Tente novamente.\n"
SEVERAL_NONE = "Nenhum número válido foi reconhecido. Tente novamente.\n"

OUTPUT_PROMPT = "Diretório de saída: "
PHASE1_EMPTY = "Caminho vazio. Tente novamente.\n"
PHASE1_NOT_DIR = "Isso não é um diretório válido.\n"
PHASE1_NOT_WRITABLE = "Ainda sem permissão de escrita nesse diretório. Tente outro.\n"

STORE_REFUSED = INVALID_OPTION
TEMP_FALLBACK = (
    "Não foi possível utilizar o diretório de arquivos temporários. "
    "Será utilizada a memória RAM.\n"
)
TEMP_FILE_NAME = "quenvale_temporario.json"
PROBE_FILE_NAME = ".write_test_quenvale.tmp"

EMPTY_LIST = "Nenhum arquivo encontrado para processar.\n"
DONE = "\nConcluído.\n"

READ_ERROR_EOF = "\nERRO: Falha ao ler entrada do usuário.: entrada padrão encerrada\n"
READ_ERROR_UTF8 = "\nERRO: Falha ao ler entrada do usuário.: stream did not contain valid UTF-8\n"


def program_os_texts(*codes):
    """The program's own texts for system error codes, as its messages show
    them (on Windows in the system's language): from a helper built with the
    program (QUENVALE_OS_ERROR_TEXT), or, for a Linux build without one, the C
    library's words."""
    helper = os.environ.get("QUENVALE_OS_ERROR_TEXT")
    if not helper:
        if WINDOWS:
            raise AssertionError("QUENVALE_OS_ERROR_TEXT is not set: the Windows build's error "
                                 "texts come from the system it runs on")
        return ["%s (os error %d)" % (os.strerror(code), code) for code in codes]
    argv = [helper] + [str(code) for code in codes]
    if RUNNER:
        _start_wine()
        argv = [RUNNER] + argv
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True,
                          timeout=RUN_TIMEOUT)
    return done.stdout.decode("utf-8").split("\n")[:len(codes)]


# Windows: ERROR_ACCESS_DENIED and ERROR_FILE_NOT_FOUND.
EACCES, ENOENT = program_os_texts(5, 2) if WINDOWS else program_os_texts(13, 2)

THROUGHPUT_RE = re.compile(r"Leitura\+hash: (\d+\.\d) MB em (\d+\.\d\d)s \((\d+\.\d) MB/s\)\n")
OUTPUT_LINES_RE = re.compile(
    r"Saída \(será criada somente ao final\):\n"
    r" - (.*checksum_(\d{8}_\d{6})\.txt)\n"
    r" - (.*checksum_(\d{8}_\d{6})\.csv)\n"
)
STAMP_NAME_RE = re.compile(r"^checksum_(\d{8}_\d{6})\.(txt|csv)$")


def phase1_intro(default):
    return (
        "\nNão tenho permissão de escrita no diretório padrão:\n"
        " - %s\n"
        "Digite um diretório para salvar os arquivos de checksum.\n" % default
    )


def phase2(default):
    return (
        "\nIndique o local para salvar o arquivo com o cálculo do hash\n"
        "(Enter = padrão: %s)\n" % default
        + OUTPUT_PROMPT
    )


def phase2_not_dir(default):
    return "Local informado não é um diretório válido. Usando padrão: %s\n" % default


def phase2_not_writable(default):
    return "Sem permissão de escrita no local informado. Usando padrão: %s\n" % default


def store_prompt(estimate):
    return (
        "\n"
        "Onde deseja guardar os resultados temporários durante o cálculo?\n"
        "1 - RAM (padrão, mais rápido)\n"
        "2 - %TEMP% (recomendado para muitos arquivos e/ou muitos algoritmos)\n"
        "\n"
        "Estimativa desta execução: " + str(estimate) + " registros (arquivos x algoritmos).\n"
        "Dica para computador com 8GB de RAM:\n"
        " - Milhares de arquivos normalmente não travam em RAM.\n"
        " - Acima de 200.000 registros, prefira %TEMP% (diretório de arquivos temporários) "
        "para reduzir risco de travamento.\n"
        "Escolha (1/2) [1]: "
    )


def found_block(count, text_path, csv_path):
    return (
        "\nArquivos encontrados: %d\n"
        "Saída (será criada somente ao final):\n"
        " - %s\n"
        " - %s\n"
        "\n" % (count, text_path, csv_path)
    )


def answers(*lines, end="\n"):
    """The bytes of several answer lines; str lines are encoded as UTF-8."""
    out = b""
    for line in lines:
        out += (line.encode() if isinstance(line, str) else line) + end.encode()
    return out


# --- Independent digests ------------------------------------------------------

_HASHLIB = {
    "MD5": "md5", "SHA-1": "sha1", "SHA-224": "sha224", "SHA-256": "sha256",
    "SHA-384": "sha384", "SHA-512": "sha512", "SHA3-224": "sha3_224",
    "SHA3-256": "sha3_256", "SHA3-384": "sha3_384", "SHA3-512": "sha3_512",
    "BLAKE2b": "blake2b", "BLAKE2s": "blake2s",
}


def digest(algorithm, data):
    if algorithm in _HASHLIB:
        return hashlib.new(_HASHLIB[algorithm], data).hexdigest()
    # The oracle is part of the test set-up, not a condition of the test: a
    # missing one fails the tests that need it.
    if shutil.which("b3sum") is None:
        raise AssertionError("b3sum is not installed (scripts/install-deps installs it): "
                             "BLAKE3 digests cannot be checked")
    done = subprocess.run(["b3sum", "--no-names"], input=data, stdout=subprocess.PIPE,
                          check=True, timeout=RUN_TIMEOUT)
    return done.stdout.decode().strip()


def records(files, algorithms):
    """(hash, algorithm, display) for every file and algorithm, in that order.

    files: list of (display text, path of the file on disk).
    """
    out = []
    for display, disk_path in files:
        with open(disk_path, "rb") as f:
            data = f.read()
        for algorithm in algorithms:
            out.append((digest(algorithm, data), algorithm, display))
    return out


def text_bytes(recs):
    return b"".join(("%s %s %s\n" % r).encode() for r in recs)


def csv_field(value):
    raw = value.encode()
    if any(c in raw for c in b',"\r\n'):
        return b'"' + raw.replace(b'"', b'""') + b'"'
    return raw


def csv_bytes(recs):
    return b"".join(b",".join(csv_field(f) for f in r) + b"\n" for r in recs)


def display_of(name):
    """How a file name (bytes) shows as text: ill-formed UTF-8 becomes U+FFFD."""
    return name.decode("utf-8", "replace")


def sorted_names(names):
    """File-list order: by lower-cased text of the name, code point order."""
    return sorted(names, key=lambda n: display_of(n).lower())


# --- Runs ---------------------------------------------------------------------

_program_copies = {}


def program():
    """The program under test. As root, where the unprivileged user cannot
    reach it (a checkout in a private directory), a copy in a directory that
    it can; otherwise the program itself (an installed one stays what it is)."""
    path = os.environ.get("QUENVALE_BIN")
    if not path:
        # A module run without its program would otherwise pass, every case skipped.
        raise AssertionError("QUENVALE_BIN is not set: the program under test (ctest sets it)")
    if not os.access(path, os.X_OK):
        raise AssertionError("QUENVALE_BIN is not an executable file: %r" % path)
    if not VERSION:
        raise AssertionError("QUENVALE_VERSION is not set: the version the program reports")
    path = os.path.abspath(path)
    if WINDOWS or not running_as_root() or _reachable_by_anyone(path):
        return path
    if path not in _program_copies:
        directory = tempfile.mkdtemp(prefix="quenvale-e2e-bin-")
        os.chmod(directory, 0o755)
        copy = os.path.join(directory, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        atexit.register(shutil.rmtree, directory, True)
        _program_copies[path] = copy
    return _program_copies[path]


def _reachable_by_anyone(path):
    """Whether every user may run `path`: it and each folder above it let others in."""
    if not os.stat(path).st_mode & stat.S_IXOTH:
        return False
    parent = os.path.dirname(path)
    while parent != os.path.dirname(parent):
        if not os.stat(parent).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(parent)
    return True


def running_as_root():
    return os.geteuid() == 0


def carries_own_digest_library():
    """Whether the program holds its own OpenSSL (the Windows program, the
    Linux tarball's), which reads no configuration file, rather than linking
    the system's."""
    if WINDOWS:
        return True
    dynamic = subprocess.run(["objdump", "-p", program()], stdout=subprocess.PIPE, check=True,
                             timeout=RUN_TIMEOUT).stdout
    return re.search(rb"NEEDED\s+libcrypto\.so", dynamic) is None


def built_with_thread_sanitizer():
    """Whether the program is a ThreadSanitizer build, which holds a signal
    back until the thread it stopped leaves its system call."""
    if WINDOWS:
        return False
    dynamic = subprocess.run(["objdump", "-p", program()], stdout=subprocess.PIPE, check=True,
                             timeout=RUN_TIMEOUT).stdout
    return re.search(rb"NEEDED\s+libtsan\.so", dynamic) is not None


# Under a tracer LeakSanitizer cannot stop the program's threads to look.
TRACED_ENVIRONMENT = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


def with_injected_calls(call, injection, when=""):
    """The command that starts a program, run with TRACED_ENVIRONMENT, in which
    strace injects `injection` into every `call` (or those `when` picks, such
    as "2+", counted from 1): "delay_enter=MICROSECONDS", so that what the
    program does around the call lasts, or "error=EIO". A signal sent to the
    program during a delay reaches it once the call has been made; strace
    itself, given a file for its output, ignores one sent to it (a process
    group's)."""
    strace = shutil.which("strace")
    if strace is None:
        raise AssertionError("strace is not installed (scripts/install-deps installs it)")
    command = [strace, "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-e", "trace=" + call,
               "-e", "inject=%s:%s" % (call, injection) + (":when=" + when if when else "")]
    if subprocess.run(command + ["true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT).returncode != 0:
        raise unittest.SkipTest("this system does not let strace trace a program")
    return command


class Result:
    def __init__(self, stdout, stderr, status, started, ended):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.started = started
        self.ended = ended

    @property
    def out(self):
        return self.stdout.decode("utf-8")

    @property
    def err(self):
        return self.stderr.decode("utf-8")


class _Collector(threading.Thread):
    """Reads a pipe or a pty master to its end, waking anyone waiting for data.

    A program that prints without end (a question repeating after end of
    input) is stopped once it has written OUTPUT_LIMIT bytes.
    """

    def __init__(self, fd, cond, on_runaway):
        super().__init__(daemon=True)
        self.fd = fd
        self.cond = cond
        self.on_runaway = on_runaway
        self.buffer = bytearray()
        self.runaway = False

    @property
    def data(self):
        return bytes(self.buffer)

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # EIO on a pty master once the slave is closed
                chunk = b""
            with self.cond:
                if chunk and not self.runaway:
                    self.buffer += chunk
                    if len(self.buffer) > OUTPUT_LIMIT:
                        self.runaway = True
                        self.on_runaway()
                self.cond.notify_all()
                if not chunk:
                    return


def _program_argv():
    """The command that starts the program: through the runner (Wine) for a Windows build."""
    if not RUNNER:
        return [program()]
    _start_wine()
    return [RUNNER, program()]


def started_as(how, argv):
    """A Windows program's `argv` (runner first) started through the helper
    QUENVALE_START_AS, as a parent would start it: `how` holds its letters
    (see start_as.cpp)."""
    helper = os.environ.get("QUENVALE_START_AS")
    if not helper:
        raise unittest.SkipTest("QUENVALE_START_AS is not set: no Windows program can be "
                                "started as other parents start it")
    return [RUNNER, helper, how, windows_path(argv[1])] + argv[2:]


def _without_streams(argv, closed):
    """`argv` started without the standard streams numbered in `closed`: closed
    descriptors, or for a Windows build missing handles (Wine gives a program
    started with a closed descriptor a handle of its own)."""
    if not closed:
        return argv
    if not WINDOWS:
        return ["sh", "-c", 'exec "$@" ' + " ".join("%d>&-" % fd for fd in closed), "sh"] + argv
    return started_as("".join(str(fd) for fd in closed), argv)


def _run_environment(fixture, tmpdir, env):
    """The environment of one run: its own temporary directory, plus `env`."""
    environment = dict(os.environ)
    for name in ("TMP", "TEMP", "TEMPDIR"):
        environment.pop(name, None)
    run_tmp = tmpdir if tmpdir is not None else fixture.tmp
    if WINDOWS:
        # Wine takes TMP and TEMP from this (see scripts/wine-session). TMPDIR
        # stays: Wine keeps its server's socket there, and another one would
        # start a server of its own.
        environment["QUENVALE_WINE_TEMP"] = windows_path(run_tmp)
    else:
        environment["TMPDIR"] = run_tmp
    if env:
        environment.update(env)
    return environment


PTY_COLUMNS = 250
PTY_ROWS = 50


def _open_pty(columns=PTY_COLUMNS, rows=PTY_ROWS, cooked=False):
    """A pseudo-terminal (master, slave) of the given size, raw, so bytes arrive
    as written; or cooked, as a terminal window has it: typed lines echoed and
    edited, each "\\n" written as "\\r\\n"."""
    master, slave = os.openpty()
    if not cooked:
        tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return master, slave


class _ProgramRun:
    """What every kind of run shares: its clock, its deadline, its process group."""

    def _start_clock(self):
        self.started = time.time()
        self.timeout = RUN_TIMEOUT if _hung_runs < 2 else SHORT_TIMEOUT
        self.deadline = self.started + self.timeout

    def _kill_group(self):
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass

    def _kill(self):
        self._kill_group()
        self.proc.wait()

    def _wait_status(self, output):
        """The exit status; a run past its deadline is killed and fails the test,
        showing output() so far."""
        try:
            return self.proc.wait(timeout=max(0.1, self.deadline - time.time()))
        except subprocess.TimeoutExpired:
            _count_hung_run()
            self._kill()
            raise AssertionError("program did not end within %d s; output:\n%s"
                                 % (self.timeout, output().decode("utf-8", "replace")))


class Session(_ProgramRun):
    """One run of the program, fed step by step.

    stderr goes to a pipe, or to a pseudo-terminal when pty_stderr is set
    (standard input and output stay pipes). With as_user, a root test runner
    drops to the unprivileged user so that file permissions take effect.
    """

    def __init__(self, fixture, cwd=None, tmpdir=None, pty_stderr=False, as_user=False,
                 env=None, closed=(), wrapper=()):
        """closed: standard streams (0, 1, 2) the program starts without;
        wrapper: a command that starts the program, given its command line."""
        argv = list(wrapper) + _without_streams(_program_argv(), closed)
        environment = _run_environment(fixture, tmpdir, env)
        if as_user and running_as_root():
            fixture.give_to_nobody()
            argv = _as_nobody(argv)
            if WINDOWS:
                environment.update(_wine_user_environment())
        self.cond = threading.Condition()
        slave = None
        if pty_stderr:
            master, slave = _open_pty()
            stderr_target = slave
        else:
            stderr_target = subprocess.PIPE
        self.pty_stderr = pty_stderr
        self._start_clock()
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr_target,
            cwd=cwd if cwd is not None else fixture.root, env=environment,
            start_new_session=True)
        if slave is not None:
            os.close(slave)
            self.err_reader = _Collector(master, self.cond, self._kill_group)
            self._master = master
        else:
            self.err_reader = _Collector(self.proc.stderr.fileno(), self.cond, self._kill_group)
            self._master = None
        self.out_reader = _Collector(self.proc.stdout.fileno(), self.cond, self._kill_group)
        self.out_reader.start()
        self.err_reader.start()

    def send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def wait_for(self, text):
        """Waits until stdout holds `text` (str) at least once."""
        marker = text.encode()
        with self.cond:
            while marker not in self.out_reader.data:
                left = self.deadline - time.time()
                if left <= 0 or (not self.out_reader.is_alive() and marker not in self.out_reader.data):
                    if left <= 0:
                        _count_hung_run()
                    self._kill()
                    raise AssertionError("program never printed %r; stdout so far:\n%s"
                                         % (text, self.out_reader.data.decode("utf-8", "replace")))
                self.cond.wait(min(left, 0.5))

    def _stdout_so_far(self):
        self.out_reader.join(5)
        return self.out_reader.data

    def finish(self):
        self.close_input()
        try:
            status = self._wait_status(self._stdout_so_far)
            ended = time.time()
            self.out_reader.join(10)
            self.err_reader.join(10)
            for reader in (self.out_reader, self.err_reader):
                if reader.runaway:
                    raise AssertionError(
                        "program wrote more than %d bytes without end; it began:\n%s"
                        % (OUTPUT_LIMIT, reader.data[:3000].decode("utf-8", "replace")))
            stderr = self.err_reader.data
            if self.pty_stderr:
                stderr = normalise_console(stderr)
            return Result(self.out_reader.data, stderr, status, self.started, ended)
        finally:
            if self._master is not None:
                self.err_reader.join(5)
                os.close(self._master)
            self.proc.stdout.close()
            if self.proc.stderr:
                self.proc.stderr.close()


# Wine draws the blanks at the end of a line as "erase to its end, cursor forward".
_WINE_TRAILING_BLANKS_RE = re.compile(rb"\x1b\[K\x1b\[(\d+)C")


def console_transcript(raw):
    """What a console session's terminal received, as the text it shows: the
    program's words and the echo of the typed answers, Wine's cursor sequences
    and carriage returns undone (the bar keeps its own "\\r" and erase)."""
    raw = normalise_console(raw)
    return _WINE_TRAILING_BLANKS_RE.sub(lambda m: b" " * int(m.group(1)), raw)


class ConsoleSession(_ProgramRun):
    """One run with standard input, output and error all on one pseudo-terminal
    and the answers typed at its keyboard: for the Windows build under Wine, a
    console session, where the program reads with ReadConsoleW and writes with
    WriteConsoleW.
    """

    def __init__(self, fixture, cwd=None, columns=PTY_COLUMNS, rows=PTY_ROWS, typed=True,
                 as_user=False, argv=None, env=None, wrapper=(), start_as=None):
        """argv: another command to run on the console (through the runner),
        for instance a shell that starts the program. wrapper: a command that
        starts the program (or the runner), given its command line. start_as:
        for a Windows build, how a parent starts the command (see
        `started_as`). Typed answers end with the Enter key; on Linux the
        terminal's line discipline echoes them, under Wine the console does."""
        # Wine encodes the console for the terminal in the locale's character set.
        environment = _run_environment(fixture, None, dict({"LC_ALL": "C.UTF-8"}, **(env or {})))
        command = _program_argv()
        if argv is not None:
            command = command[:-1] + argv
        if start_as is not None:
            command = started_as(start_as, command)
        command = list(wrapper) + command
        if as_user and WINDOWS:
            raise unittest.SkipTest(UNDER_WINE_NO_PERMISSIONS)
        if as_user and running_as_root():
            fixture.give_to_nobody()
            command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                       "--clear-groups"] + command
        master, slave = _open_pty(columns, rows, cooked=typed and not WINDOWS)
        self.cond = threading.Condition()
        self._start_clock()
        self.proc = subprocess.Popen(
            command, stdin=slave if typed else subprocess.PIPE, stdout=slave, stderr=slave,
            cwd=cwd if cwd is not None else fixture.root, env=environment,
            start_new_session=True)
        os.close(slave)
        self._master = master
        self._found_up_to = 0
        self.reader = _Collector(master, self.cond, self._kill_group)
        self.reader.start()

    def transcript(self):
        return console_transcript(self.reader.data)

    def wait_for(self, text):
        """Waits until the terminal shows `text` (str) after what the previous wait found."""
        marker = text.encode()
        with self.cond:
            while True:
                at = self.transcript().find(marker, self._found_up_to)
                if at >= 0:
                    self._found_up_to = at + len(marker)
                    return
                left = self.deadline - time.time()
                if left <= 0 or not self.reader.is_alive():
                    if left <= 0:
                        _count_hung_run()
                    self._kill()
                    raise AssertionError("the terminal never showed %r; it showed:\n%s"
                                         % (text, self.transcript().decode("utf-8", "replace")))
                self.cond.wait(min(left, 0.5))

    def type(self, text, enter=True):
        """Keys in `text` (str) and, unless told otherwise, the Enter key (a carriage return)."""
        os.write(self._master, text.encode() + (b"\r" if enter else b""))

    def press_ctrl_c(self):
        """Ctrl+C at the keyboard. A Windows console aborts a pending read and
        signals every program on it, whose control handlers run unless Ctrl+C
        is ignored for them; Wine's console does the first alone, and gives the
        handlers their signal as SIGINT, which is sent here to the programs
        the session started (Wine's own server is not among them). On Linux
        the terminal's line discipline sends SIGINT itself."""
        self.type("\x03", enter=False)
        if WINDOWS:
            try:
                os.killpg(self.proc.pid, signal.SIGINT)
            except ProcessLookupError:
                pass

    def interrupt(self):
        """Presses Ctrl+C until the program ends, and returns the run's Result.
        Wine loses a Ctrl+C pressed before the program's read has begun; a
        program that does not end fails the test at its deadline."""
        while self.proc.poll() is None and time.time() < self.deadline:
            self.press_ctrl_c()
            try:
                self.proc.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                pass
        return self.finish()

    def finish(self):
        """Waits for the end of the run. The Result's stdout is the transcript."""
        try:
            status = self._wait_status(self.transcript)
            ended = time.time()
            self.reader.join(10)
            if self.reader.runaway:
                raise AssertionError("program wrote more than %d bytes without end" % OUTPUT_LIMIT)
            return Result(self.transcript(), b"", status, self.started, ended)
        finally:
            self.reader.join(5)
            os.close(self._master)


class TerminalSession(ConsoleSession):
    """One run with standard output and error on one pseudo-terminal of a given
    size, as in a terminal window, and the answers on a pipe, typed ahead (so
    the terminal shows no echo of them). Read its screens with `terminal_screens`.
    """

    def __init__(self, fixture, columns, rows, as_user=False, env=None, wrapper=()):
        super().__init__(fixture, columns=columns, rows=rows, typed=False, as_user=as_user,
                         env=env, wrapper=wrapper)

    send = Session.send
    close_input = Session.close_input

    def finish(self):
        """Waits for the end of the run. The Result's stdout is every byte the terminal received."""
        self.close_input()
        result = super().finish()
        result.stdout = self.reader.data
        return result


def rows_of(text, columns):
    """The rows on which a terminal `columns` wide shows `text` (every
    character one column wide), blanks at their ends left out."""
    rows = []
    for line in text.split("\n"):
        rows += [line[i:i + columns] for i in range(0, len(line), columns)] or [""]
    return [row.rstrip() for row in rows]


def terminal_screens(raw, columns, rows):
    """The screen of a terminal of that size as it receives `raw`: shown before
    each carriage return (every drawing of the bar starts with one) and at the
    end. The pseudo-terminal is raw, so a line feed returns the carriage as
    well, as a terminal driver's "\\n" to "\\r\\n" would have it."""
    import pyte  # python3-pyte (scripts/install-deps): a missing one is an error

    screen = pyte.Screen(columns, rows)
    screen.set_mode(pyte.modes.LNM)
    stream = pyte.ByteStream(screen)
    for piece in re.split(rb"(?=\r)", raw):
        stream.feed(piece)
        yield screen


def screen_rows(screen):
    """The text of each row of a screen, blanks at the end left out."""
    return [row.rstrip() for row in screen.display]


def _count_hung_run():
    global _hung_runs
    _hung_runs += 1


def run(fixture, stdin=b"", **options):
    result = _run_once(fixture, stdin, options)
    # Now and then, with the machine busy, a program that Wine has just
    # started ends without a byte on either stream, status 1 or even 0, while
    # the program itself prints its banner before anything else and reports
    # every error. Such a run is run again, once, and said so; not one whose
    # standard output was closed, which prints nothing by design.
    if RUNNER and not result.stdout and not result.stderr and 1 not in options.get("closed", ()):
        sys.stderr.write("note: Wine ended the program before its first byte; running it again\n")
        result = _run_once(fixture, stdin, options)
    return result


def _run_once(fixture, stdin, options):
    session = Session(fixture, **options)
    session.send(stdin)
    return session.finish()


# --- Fixtures -----------------------------------------------------------------

class Fixture:
    """A scoped directory tree for one test; removed afterwards whatever its modes."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quenvale-e2e-")
        os.chmod(self.root, 0o755)
        self.tmp = self.mkdir("tmp")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def mkdir(self, *parts):
        p = self.path(*parts)
        os.makedirs(p, exist_ok=True)
        return p

    def write(self, rel, data):
        p = self.path(rel) if isinstance(rel, str) else os.path.join(self.root.encode(), rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p

    def checksum_files(self, directory):
        return sorted(n for n in os.listdir(directory) if STAMP_NAME_RE.match(n))

    def give_to_nobody(self):
        for top, dirs, files in os.walk(self.root):
            os.lchown(top, NOBODY, NOBODY)
            for name in dirs + files:
                os.lchown(os.path.join(top, name), NOBODY, NOBODY)

    def cleanup(self):
        def unlock(p):
            try:
                st = os.lstat(p)
            except OSError:
                return
            if stat.S_ISDIR(st.st_mode):
                try:
                    os.chmod(p, 0o700)
                    for name in os.listdir(p):
                        unlock(os.path.join(p, name))
                except OSError:
                    pass
        unlock(self.root.encode())
        shutil.rmtree(self.root, ignore_errors=True)


def local_stamp(t):
    return time.strftime("%Y%m%d_%H%M%S", time.localtime(t))


class ProgramTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        program()
        self.fx = Fixture()
        self.addCleanup(self.fx.cleanup)

    def fresh_fixture(self):
        """Replaces the fixture, for table cases that each need a clean tree."""
        self.fx.cleanup()
        self.fx = Fixture()
        self.addCleanup(self.fx.cleanup)

    def clear_outputs(self, directory):
        if os.path.isdir(directory):
            for name in self.fx.checksum_files(directory):
                os.remove(os.path.join(directory, name))

    def needs_user(self, under_wine=False):
        """Skips unless file permissions can bite: as an unprivileged user. Under
        Wine only the cases that say so (under_wine) stage what they test."""
        if WINDOWS and not under_wine:
            self.skipTest(UNDER_WINE_NO_PERMISSIONS)
        if not running_as_root():
            return
        if shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv: permissions cannot bite")
        for path in (self.fx.root, program()):
            if not _reachable_by_anyone(path):
                self.skipTest("the unprivileged user cannot reach %s" % path)

    # Checks shared by the cases.

    def assert_banner(self, result):
        """Checks the two banner lines and returns the rest of stdout."""
        out = result.out
        first, sep, rest = out.partition("\n")
        self.assertEqual(first, BANNER_FIRST_LINE)
        second, sep, rest = rest.partition("\n")
        self.assertTrue(second.startswith("-- Acesse: ") and second.endswith(" --")
                        and len(second) > len("-- Acesse:  --"), second)
        return rest

    def assert_failed(self, result, dialogue, error):
        """A run that ended with `error` on stderr after printing `dialogue`."""
        self.assertEqual(self.assert_banner(result), dialogue)
        self.assertEqual(result.err, error)
        self.assertEqual(result.status, 1)

    def assert_completed(self, result, dialogue, output_typed, output_dir, recs,
                         file_count, single, after_store="", stderr_is_pty=False):
        """A successful run: exact stdout, output files named by the stamp, contents.

        dialogue: everything after the banner up to the store answer;
        output_typed: the output directory as the program shows it;
        output_dir: where the files are on disk (relative to no cwd).
        Returns the stamp.
        """
        self.assertEqual(result.status, 0, "stderr: %r" % result.stderr)
        if not stderr_is_pty:
            self.assertEqual(result.stderr, b"")
        rest = self.assert_banner(result)
        stamp = self.assert_output_files(result, output_dir, recs)
        text_path = shown_join(output_typed, "checksum_%s.txt" % stamp)
        csv_path = shown_join(output_typed, "checksum_%s.csv" % stamp)
        expected = dialogue + after_store + found_block(file_count, text_path, csv_path)
        if single:
            m = THROUGHPUT_RE.search(rest, len(expected) if rest.startswith(expected) else 0)
            self.assertIsNotNone(m, "no throughput line in:\n" + rest)
            expected += m.group(0)
        expected += DONE
        self.assertEqual(rest, expected)
        return stamp

    def assert_output_files(self, result, output_dir, recs):
        """The two checksum files of a finished run: named by a stamp taken
        during the run, holding `recs`, with no probe or store file left.
        Returns the stamp."""
        names = self.fx.checksum_files(output_dir)
        self.assertEqual(len(names), 2, names)
        stamp = STAMP_NAME_RE.match(names[0]).group(1)
        self.assertEqual(names, ["checksum_%s.csv" % stamp, "checksum_%s.txt" % stamp])
        self.assertTrue(local_stamp(result.started) <= stamp <= local_stamp(result.ended),
                        (stamp, local_stamp(result.started), local_stamp(result.ended)))
        with open(os.path.join(output_dir, "checksum_%s.txt" % stamp), "rb") as f:
            self.assertEqual(f.read(), text_bytes(recs))
        with open(os.path.join(output_dir, "checksum_%s.csv" % stamp), "rb") as f:
            self.assertEqual(f.read(), csv_bytes(recs))
        self.assertFalse(os.path.lexists(os.path.join(output_dir, PROBE_FILE_NAME)))
        self.assertFalse(os.path.lexists(os.path.join(self.fx.tmp, TEMP_FILE_NAME)))
        return stamp

    def assert_no_output_files(self, *directories):
        for d in directories:
            self.assertEqual(self.fx.checksum_files(d), [], d)

    def assert_erased_then_reported(self, result, running_text, report):
        """stderr on a terminal: the bar was drawn, then erased; the screen
        shows nothing but the report."""
        self.assertEqual(result.status, 1)
        self.assertIn(running_text.encode(), result.stderr, "the bar was never drawn")
        *_, screen = terminal_screens(result.stderr, PTY_COLUMNS, PTY_ROWS)
        expected = rows_of(report, PTY_COLUMNS)
        self.assertEqual(screen_rows(screen), expected + [""] * (PTY_ROWS - len(expected)))

    def assert_failed_after_listing(self, result, dialogue, output_typed, file_count, report):
        """A run that got past the store prompt and then failed: no closing message."""
        rest = self.assert_banner(result)
        m = OUTPUT_LINES_RE.search(rest)
        self.assertIsNotNone(m, rest)
        stamp = m.group(2)
        self.assertEqual(m.group(4), stamp)
        text_path = shown_join(output_typed, "checksum_%s.txt" % stamp)
        csv_path = shown_join(output_typed, "checksum_%s.csv" % stamp)
        self.assertEqual(rest, dialogue + found_block(file_count, text_path, csv_path))
        self.assertEqual(result.err, report % {"txt": text_path, "csv": csv_path})
        self.assertEqual(result.status, 1)
