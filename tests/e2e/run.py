"""Runs one module of the end-to-end suite, as one ctest entry:
    python3 run.py output_test

Ends with one line per skipped test and its reason, whatever the outcome, so
that a passing run still says what it did not check (the test command gathers
these lines into its summary). Exits with SKIPPED_STATUS when every test of
the module was skipped, which ctest shows as a skipped entry.
"""

import sys
import unittest

SKIPPED_STATUS = 77
SKIP_LINE = "e2e skipped: %s: %s"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run.py MODULE")
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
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
