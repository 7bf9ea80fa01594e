"""Boots the output test image and checks the whole screen at each of its seven waits,
every character and attribute and the cursor, against the screens a person watching it
expects (outputtest_screens.py: the rows written out, the colours by region).

The waits are turning bars of 800,000 characters each, written by the same output code as
every step before them: the harness returns from spinnerWait at once instead of running them,
as the processor test does, so no screen shows a bar. The last bar runs whole in Bochs
(tests/tools/test_bochs.py), all of them in v86 (tests/web/test_outputtest.mjs).
"""

import os
import unittest

from harness import Machine
from outputtest_screens import SCREENS

IMAGE = os.environ.get("OUTPUTTEST_IMAGE", "build/outputtest")


class OutputTestImage(unittest.TestCase):
    def test_every_wait_shows_the_expected_screen(self):
        with Machine(IMAGE, name="outputtest", timeout=60) as machine:
            machine.break_at("spinnerWait")
            for wait, expected in enumerate(SCREENS, 1):
                machine.cont()
                screen = machine.screen()
                with self.subTest(wait=wait):
                    problems = expected.problems(screen)
                    if problems:
                        self.fail("wait %d, %s:\n%s\n%s" % (
                            wait, expected.name, "\n".join(problems), screen.render()))
                machine.skip_call()


if __name__ == "__main__":
    unittest.main(verbosity=2)
