"""Runs modules of the end-to-end suite; ctest runs each as an entry of its own:
    python3 run.py output_test      # one module
    python3 run.py                  # all of them

Ends with one line per skipped test and its reason, whatever the outcome, so
that a passing run still says what it did not check (the test command gathers
these lines into its summary). Exits with SKIPPED_STATUS when every test was
skipped, which ctest shows as a skipped entry.

With QUENVALE_E2E_TMPFS naming a directory on a tmpfs, every fixture and every
run's temporary directory lives there: a file system without reads from the
page cache alone, where many systems keep their temporary directory.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED_STATUS = 77
SKIP_LINE = "e2e skipped: %s: %s"
TMPFS_VARIABLE = "QUENVALE_E2E_TMPFS"


def move_to_tmpfs():
    """Puts the suite's files in a fresh directory under QUENVALE_E2E_TMPFS;
    the reason it cannot, if any."""
    root = os.environ.get(TMPFS_VARIABLE)
    if not root:
        return None
    kind = subprocess.run(["stat", "-f", "-c", "%T", root], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    if kind.returncode != 0 or kind.stdout.strip() != "tmpfs":
        return "%s=%s is not a directory on a tmpfs" % (TMPFS_VARIABLE, root)
    directory = tempfile.mkdtemp(prefix="quenvale-e2e-tmpfs-", dir=root)
    os.chmod(directory, 0o755)  # the unprivileged user's runs reach their fixtures
    atexit.register(shutil.rmtree, directory, True)
    os.environ["TMPDIR"] = directory
    tempfile.tempdir = None
    return None


def main():
    unusable = move_to_tmpfs()
    if unusable:
        print(SKIP_LINE % (" ".join(sys.argv[1:]) or "all", unusable))
        return SKIPPED_STATUS
    loader = unittest.defaultTestLoader
    here = os.path.dirname(os.path.abspath(__file__))
    suite = (loader.loadTestsFromNames(sys.argv[1:]) if len(sys.argv) > 1
             else loader.discover(here, pattern="*_test.py", top_level_dir=here))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    for test, reason in result.skipped:
        print(SKIP_LINE % (test.id(), reason))
    sys.stdout.flush()
    if not result.wasSuccessful():
        return 1
    # A skipped subtest (it has a test_case) leaves the rest of its test run.
    whole = [test for test, _ in result.skipped if getattr(test, "test_case", None) is None]
    if result.testsRun > 0 and len(whole) == result.testsRun:
        return SKIPPED_STATUS
    return 0


if __name__ == "__main__":
    sys.exit(main())
