"""Boots the kernel image and checks the three activities' lines and main's return."""

import os
import unittest

from activities import (
    DETERMINISTIC_TIME,
    interleaves,
    paint_stacks,
    parse_lines,
    stack_high_water,
)
from harness import Machine

IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
NAMES = ("Anton", "Berta", "Caesar")
STACK_SIZE = 4096

# A blue screen raised on an activity stack: its three text buffers (1056 bytes), the frames
# of the channel and screen calls beneath it, and the interrupt entry's frame. From the
# channel's blueScreen on, the output test's blue screen takes 1192 bytes at -O2 and 1413 at
# -O0, where every call keeps a frame of its own; the rest is room for the entry and the gate.
BLUE_SCREEN_ROOM = {"-O0": 1800}.get(os.environ.get("KERNEL_OPTIMIZATION"), 1600)


class KernelImage(unittest.TestCase):
    def run_kernel(self, extra_args):
        with Machine(IMAGE, name="kernel", extra_args=extra_args, timeout=120) as machine:
            machine.run_to("main")
            paint_stacks(machine, ("stack0", "stack1"), STACK_SIZE)
            status = machine.run_to_main_result()
            screen = machine.screen()
            high_water = {
                stack: stack_high_water(machine, stack, STACK_SIZE)
                for stack in ("stack0", "stack1")
            }
            return status, screen, high_water

    def check_lines(self, screen):
        lines = [line for line in screen.lines() if line]
        self.assertEqual(len(lines), 15, screen.render())
        self.assertEqual(screen.lines()[:15], lines, "the lines start at the top, no gaps")
        problems = parse_lines(lines, NAMES, 5)
        self.assertEqual(problems, [], screen.render())
        for row in range(15):
            self.assertEqual(set(screen.row_attrs(row)), {0x0F})
        self.assertEqual(screen.cursor, (0, 15))
        return lines

    def test_activities_take_turns_and_main_returns_after_all_have_finished(self):
        status, screen, high_water = self.run_kernel(DETERMINISTIC_TIME)
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        self.assertTrue(interleaves(lines), "the activities did not take turns:\n%s" % lines)
        print("order: %s" % ", ".join(lines))
        for stack, used in high_water.items():
            print("%s: %d of %d bytes used" % (stack, used, STACK_SIZE))
            self.assertLessEqual(used + BLUE_SCREEN_ROOM, STACK_SIZE, stack)
            self.assertGreater(used, 0, "%s was never used" % stack)

    def test_main_waits_for_activities_that_outlive_its_own(self):
        # At one nanosecond per instruction a tick is 250000 instructions: Anton's slice of
        # two ticks holds its whole body, so main reaches the destructors while Berta and
        # Caesar still have all their lines to print.
        status, screen, _ = self.run_kernel(["-icount", "shift=0,sleep=off"])
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        self.assertLess(lines.index("Anton 4"), lines.index("Caesar 4"), "no waiting was needed")

    def test_lines_stay_whole_at_the_emulators_own_speed(self):
        status, screen, _ = self.run_kernel([])
        self.assertEqual(status, 0)
        self.check_lines(screen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
