"""Boots the sleep example in QEMU: three activities sleep 3, 7 and 11 clock ticks, 40 times
each, woken by the clock's gate. Each reports whether any sleep ended early; main returns once
all three have finished, so a lost wake-up shows as a run that never returns.
"""

import os
import unittest

from harness import Machine

IMAGE = os.environ.get("SLEEP_EXAMPLE_IMAGE", "build/sleep_example")


class SleepersWakeOnTime(unittest.TestCase):
    def test_no_sleep_ends_early_and_none_is_lost(self):
        with Machine(IMAGE, timeout=60, name="sleep-example") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            lines = [line.rstrip() for line in machine.screen().lines()]
        self.assertEqual(lines[0],
                         "Sleep example: activities sleep 3, 7 and 11 ticks, 40 times each.")
        self.assertEqual(sorted(lines[1:4]), ["sleeper 11: 40 sleeps, none early",
                                              "sleeper 3: 40 sleeps, none early",
                                              "sleeper 7: 40 sleeps, none early"])
        self.assertEqual(lines[4], "all sleeps done, 440 ticks or more")
        self.assertEqual(lines[5], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
