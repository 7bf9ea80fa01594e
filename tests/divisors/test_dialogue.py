"""Feeds the divisors program one input each and compares the exact bytes it
writes and its exit status.

usage: test_dialogue.py PROGRAM [--slow]
Without --slow the quick cases run; with it only the full-length runs (about
2^31 divisions per routine) that deserve their own time limit.
"""

import os
import subprocess
import sys
import time

# No bytecode cache next to the sources.
sys.dont_write_bytecode = True
import run32  # noqa: E402

PROMPT = (b"Please insert a number to calculate the sum of divisors of this number "
          b"with an assembly program:\n")
TOO_BIG = b"Zahl ist zu gro\xc3\x9f\n"
TOO_SMALL = b"Zahl ist zu klein.\n"
NEGATIVE = b"Zahl darf nicht negativ sein.\n"
NO_NUMBER = b"Keine Zahl eingegeben.\n"


def counts(plain, via_pointer):
    return (f"My first result of sumDivisors from assembly function without pointer: {plain}\n"
            f"Assembly with pointer: {via_pointer}\n").encode()


# (name, stdin, what follows the prompt, slow)
CASES = [
    ("zero", b"0\n", counts(0, 0), False),
    ("one", b"1\n", counts(1, 1), False),
    ("two", b"2\n", counts(2, 2), False),
    ("twelve", b"12\n", counts(6, 6), False),
    ("square 36", b"36\n", counts(9, 9), False),
    ("largest int, prime", b"2147483647\n", counts(2, 2), True),
    ("one above largest int", b"2147483648\n", TOO_BIG, False),
    ("minus one", b"-1\n", NEGATIVE, False),
    ("smallest int", b"-2147483648\n", NEGATIVE, False),
    ("one below smallest int", b"-2147483649\n", TOO_SMALL, False),
    ("2^63, negative as signed", b"9223372036854775808\n", TOO_SMALL, False),
    ("2^64-1, minus one as signed", b"18446744073709551615\n", NEGATIVE, False),
    ("empty input", b"", NO_NUMBER, False),
    ("blanks only", b"  \n\t\n", NO_NUMBER, False),
    ("letters", b"abc\n", NO_NUMBER, False),
    ("letters before digits", b"x12\n", NO_NUMBER, False),
    ("leading blanks", b"  \t 36\n", counts(9, 9), False),
    ("plus sign", b"+12\n", counts(6, 6), False),
    ("no line break", b"12", counts(6, 6), False),
]


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--slow"):
        sys.exit("usage: test_dialogue.py PROGRAM [--slow]")
    program = argv[1]
    slow = len(argv) == 3
    prefix = run32.command_prefix(program)
    print(f"running {program} via {run32.runner_name(program)}")

    failures = 0
    for name, stdin, rest, is_slow in CASES:
        if is_slow != slow:
            continue
        started = time.monotonic()
        done = subprocess.run(prefix + [program], input=stdin, capture_output=True, check=False)
        took = time.monotonic() - started
        expected = PROMPT + rest
        problems = []
        if done.returncode != 0:
            problems.append(f"exit status {done.returncode}, expected 0")
        if done.stdout != expected:
            problems.append(f"stdout {done.stdout!r}\n      expected {expected!r}")
        if done.stderr:
            problems.append(f"stderr {done.stderr!r}")
        verdict = "FAIL" if problems else "ok"
        print(f"{verdict:4} {name} ({took:.2f} s)")
        for problem in problems:
            print(f"    {problem}")
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
