#!/usr/bin/env python3
"""Prints every skipped test of a ctest run with its reason, from the JUnit
file ctest wrote (--output-junit), so that a green run still says what it did
not check:

    tests/report_skips.py SUITE RESULTS.xml

Unit tests: each is a ctest entry of its own; its reason is the message
GoogleTest printed under "Skipped". End-to-end modules: their runner prints one
"e2e skipped: TEST: REASON" line per skip (tests/e2e/run.py).

A unit test skipped because it ran as root must have passed in the
unprivileged pass; one that did not fails this check, as it was checked
nowhere.
"""

import collections
import re
import sys
import xml.etree.ElementTree as ET

GTEST_SKIP_RE = re.compile(r"^[^\n]*:\d+: Skipped\n(.*?)\n*\[  SKIPPED \] ", re.S | re.M)
E2E_SKIP_RE = re.compile(r"^e2e skipped: (\S+): (.*)$", re.M)
PASSED_RE = re.compile(r"^\[       OK \] (\S+) \(", re.M)
UNPRIVILEGED_ENTRY = "quenvale_tests_unprivileged"
# The words QUENVALE_SKIP_AS_ROOT skips with (tests/unit/test_support.hpp).
AS_ROOT_REASON = "file permissions do not apply to root"


def skips_and_passes(results):
    """[(test, reason)] of every skip, and the unit tests the unprivileged pass passed."""
    skips, unprivileged_passed = [], set()
    for case in ET.parse(results).getroot().iter("testcase"):
        name = case.get("name")
        output = (case.findtext("system-out") or "").replace("\r\n", "\n")
        if name == UNPRIVILEGED_ENTRY:
            unprivileged_passed.update(PASSED_RE.findall(output))
        e2e = E2E_SKIP_RE.findall(output)
        if e2e:
            skips.extend(e2e)
        elif case.get("status") == "notrun" and case.find("skipped") is not None:
            reason = GTEST_SKIP_RE.search(output)
            text = reason.group(1).strip() if reason else ""
            skips.append((name, text or "(no reason given)"))
    return skips, unprivileged_passed


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: report_skips.py SUITE RESULTS.xml")
    suite, results = sys.argv[1:]
    skips, unprivileged_passed = skips_and_passes(results)
    by_reason = collections.defaultdict(list)
    for test, reason in skips:
        by_reason[reason].append(test)
    print(f"--- {suite}: {len(skips)} skipped" + (", by reason:" if skips else ""))
    for reason, tests in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"  {len(tests):3}  {reason}")
        for test in sorted(tests):
            print(f"         {test}")
    as_root = [test for test, reason in skips if reason.startswith(AS_ROOT_REASON)]
    checked_nowhere = sorted(test for test in as_root if test not in unprivileged_passed)
    if as_root and not checked_nowhere:
        print(f"  each of the {len(as_root)} skipped as root passed in {UNPRIVILEGED_ENTRY}")
    if checked_nowhere:
        print(f"--- {suite}: skipped as root and not passed in the unprivileged pass "
              f"({UNPRIVILEGED_ENTRY}):")
        for test in checked_nowhere:
            print(f"         {test}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
