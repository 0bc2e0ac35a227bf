"""Runs modules of the end-to-end suite; ctest runs each as an entry of its own:
    python3 run.py output_test      # one module
    python3 run.py                  # all of them

Ends with one line per skipped test and its reason, whatever the outcome, so
that a passing run still says what it did not check (the test command gathers
these lines into its summary). Exits with SKIPPED_STATUS when every test was
skipped, which ctest shows as a skipped entry.
"""

import os
import sys
import unittest

SKIPPED_STATUS = 77
SKIP_LINE = "e2e skipped: %s: %s"


def main():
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
