"""Many lines under a fast clock: none mixed, lost or doubled, and main returns."""

import os
import unittest

from activities import DETERMINISTIC_TIME, interleaves, parse_lines
from harness import Machine

IMAGE = os.environ.get("STRESS_ACTIVITIES_IMAGE", "build/stress_activities")
NAMES = ("Dora", "Emil", "Fritz")
LINES = 300


class StressedActivities(unittest.TestCase):
    def test_every_line_arrives_once_and_whole(self):
        with Machine(IMAGE, name="stress", extra_args=DETERMINISTIC_TIME, timeout=240) as machine:
            status = machine.run_to_main_result()
            screen = machine.screen()
            log = machine.debug_output()
        self.assertEqual(status, 0)
        self.assertTrue(log.endswith("\n"), "the last line is whole")
        self.assertTrue(log.endswith("main returned 0\n"), log[-200:])
        log = log[: -len("main returned 0\n")]
        lines = log.split("\n")[:-1]
        self.assertEqual(len(lines), len(NAMES) * LINES)
        self.assertEqual(parse_lines(lines, NAMES, LINES), [])
        self.assertTrue(interleaves(lines))
        changes = sum(
            1 for i in range(1, len(lines)) if lines[i].split()[0] != lines[i - 1].split()[0]
        )
        print("%d lines, %d changes of activity between lines" % (len(lines), changes))
        # The screen shows the last lines of the log, whole.
        self.assertEqual(screen.lines()[:24], lines[-24:])
        self.assertEqual(screen.cursor, (0, 24))


if __name__ == "__main__":
    unittest.main(verbosity=2)
