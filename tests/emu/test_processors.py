"""Boots both images on every processor and machine they must run on, each to the end of its
run: the kernel to main's return after all its activities' lines, the output test to its
last wait, each of its seven screens as expected (outputtest_screens.py).

The output test's waits are turning bars of 800,000 characters each, the same output code
as every step before them: the harness returns from spinnerWait at once instead of running
them, so a case costs a second rather than a minute. QEMU's default processor is the one of
every other emulator test (emu_kernel, emu_outputtest), so it is not booted again here.
"""

import concurrent.futures
import os
import unittest

from activities import printed_lines
from harness import Machine
from outputtest_screens import SCREENS

KERNEL = os.environ.get("KERNEL_IMAGE", "build/kernel")
OUTPUTTEST = os.environ.get("OUTPUTTEST_IMAGE", "build/outputtest")

# The oldest processors the images are built for, on a PC and on a PC without PCI.
PROCESSORS = {
    "486": ["-cpu", "486"],
    "pentium": ["-cpu", "pentium"],
    "isapc-486": ["-machine", "isapc", "-cpu", "486"],
}


def run_kernel(name, arguments):
    """The kernel to the halt after main; returns its problems, an empty list if none."""
    with Machine(KERNEL, name="kernel-" + name, extra_args=arguments, timeout=60) as machine:
        machine.run_to("haltAfterMain")
        status = machine.read_word(machine.registers()["esp"] + 4)
        screen = machine.screen()
        machine.wait_halted()
        _, problems = printed_lines(screen)
        if status != 0 or machine.debug_output() != "main returned 0\n":
            problems.append("main returned %d; debug port: %r" % (status,
                                                                 machine.debug_output()))
        return problems


def run_outputtest(name, arguments):
    """The output test to its last wait; returns the screen at each wait."""
    with Machine(OUTPUTTEST, name="outputtest-" + name, extra_args=arguments,
                 timeout=60) as machine:
        machine.break_at("spinnerWait")
        screens = []
        for _ in SCREENS:
            machine.cont()
            screens.append(machine.screen())
            machine.skip_call()
        return screens


class Processors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two machines at a time: the test machines have two cores, shared with others.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            kernels = {name: pool.submit(run_kernel, name, arguments)
                       for name, arguments in PROCESSORS.items()}
            outputs = {name: pool.submit(run_outputtest, name, arguments)
                       for name, arguments in PROCESSORS.items()}
            cls.kernels = {name: future.exception() or future.result()
                           for name, future in kernels.items()}
            cls.outputs = {name: future.exception() or future.result()
                           for name, future in outputs.items()}

    def test_the_kernel_runs_to_main_returning_0(self):
        for name, problems in self.kernels.items():
            with self.subTest(processor=name):
                if isinstance(problems, Exception):
                    raise problems
                self.assertEqual(problems, [], "\n".join(map(str, problems)))

    def test_the_output_test_shows_the_expected_screens(self):
        for name, screens in self.outputs.items():
            with self.subTest(processor=name):
                if isinstance(screens, Exception):
                    raise screens
                for wait, (screen, expected) in enumerate(zip(screens, SCREENS), 1):
                    problems = expected.problems(screen)
                    self.assertFalse(problems, "wait %d, %s:\n%s\n%s" % (
                        wait, expected.name, "\n".join(problems), screen.render()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
