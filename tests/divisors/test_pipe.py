"""The divisors program's lines reach a reader through a pipe as the dialogue writes them, not
all at its end: the prompt while the program waits for its number, the first result line while
the second routine still runs.

usage: test_pipe.py PROGRAM HELD_PROGRAM
HELD_PROGRAM is the program's main linked with stand-in routines (heldRoutines.cc) whose second
routine holds until one more byte arrives on standard input: the test reads the first result
line while the program is held there, then releases it. Every wait is for a line, bounded so
that a line that never comes fails the test instead of hanging it.
"""

import os
import select
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
import run32  # noqa: E402
from test_dialogue import PROMPT, counts  # noqa: E402

# Only a bound on a wait for a line; a run that meets the fault hits it.
LINE_BOUND_SECONDS = 60

PROGRAM = HELD = None


class Reader:
    """The program's standard output, read line by line from the pipe as it arrives."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.pending = b""

    def line(self, waiting_for):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.fd], [], [], LINE_BOUND_SECONDS)
            if not ready:
                raise AssertionError("no line within %d s while %s; had %r"
                                     % (LINE_BOUND_SECONDS, waiting_for, self.pending))
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise AssertionError("the output ended while %s; had %r"
                                     % (waiting_for, self.pending))
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def rest(self):
        while True:
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return self.pending
            self.pending += chunk


class ThroughAPipe(unittest.TestCase):
    def start(self, program):
        process = subprocess.Popen(run32.command_prefix(program) + [program],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, Reader(process.stdout)

    def test_prompt_arrives_while_the_program_waits_for_its_number(self):
        process, output = self.start(PROGRAM)
        self.assertEqual(output.line("the program waits for its number"), PROMPT)
        process.stdin.write(b"12\n")
        process.stdin.close()
        self.assertEqual(output.rest(), counts(6, 6))
        self.assertEqual(process.wait(), 0)

    def test_first_result_arrives_before_the_second_routine_returns(self):
        process, output = self.start(HELD)
        self.assertEqual(output.line("the program waits for its number"), PROMPT)
        process.stdin.write(b"12\n")
        process.stdin.flush()
        first, second = counts(6, 6).splitlines(keepends=True)
        self.assertEqual(output.line("the second routine holds"), first)
        self.assertIsNone(process.poll(), "the program ended while its second routine held")
        process.stdin.write(b"r")
        process.stdin.close()
        self.assertEqual(output.rest(), second)
        self.assertEqual(process.wait(), 0)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: test_pipe.py PROGRAM HELD_PROGRAM")
    PROGRAM, HELD = sys.argv[1], sys.argv[2]
    print("running %s and %s via %s" % (PROGRAM, HELD, run32.runner_name(PROGRAM)))
    unittest.main(argv=sys.argv[:1], verbosity=2)
