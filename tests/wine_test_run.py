#!/usr/bin/env python3
"""Starts a Windows test program through Wine, for ctest: wine_test_run.py WINE PROGRAM ARGS...

Now and then, with the machine busy, Wine ends a program it has just started
before the program writes a byte, with status 1 or even 0. A test program
always writes something first (Google Test names its filter or its cases), so
such a run is made again, once, and said so on standard error."""

import subprocess
import sys


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    command = sys.argv[1:]
    result = run(command)
    if not result.stdout and not result.stderr:
        sys.stderr.write("note: Wine ended the test program before its first byte; "
                         "running it again\n")
        result = run(command)
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    # A program ended by a signal ends this one with the shell's status for it.
    return result.returncode if result.returncode >= 0 else 128 - result.returncode


if __name__ == "__main__":
    sys.exit(main())
