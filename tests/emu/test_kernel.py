"""Boots the kernel image and checks the demo's output against its table (kernel_demo.py):
the activities' lines, their stacks, their turns, and main's return."""

import os
import unittest

from activities import paint_stacks, printed_lines, stack_high_water
from harness import Machine
from kernel_demo import ACTIVITIES, LINES_EACH, STACK_SIZE, TABLE

IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
STACKS = [stack for _, _, stack in ACTIVITIES if stack is not None]
MAIN_FLOW = [name for name, _, stack in ACTIVITIES if stack is None][0]

# QEMU advances its clock by 2^5 ns per instruction: timer ticks land at fixed instruction
# counts, so a run takes turns the same way every time, and often enough that every activity
# on a stack of its own is preempted before its last line.
PREEMPTING_TIME = ["-icount", "shift=5,sleep=off"]

# A blue screen raised on an activity stack: its three text buffers (1056 bytes), the frames
# of the channel and screen calls beneath it, and the interrupt entry's frame. From the
# channel's blueScreen on, the output test's blue screen takes 1192 bytes at -O2 and 1413 at
# -O0, where every call keeps a frame of its own; the rest is room for the entry and the gate.
BLUE_SCREEN_ROOM = {"-O0": 1800}.get(os.environ.get("KERNEL_OPTIMIZATION"), 1600)


class KernelImage(unittest.TestCase):
    def run_kernel(self, extra_args, count_switches=False):
        """Runs the kernel until main has returned; returns main's result, the screen, each
        stack's high-water mark and, with count_switches, how often the processor was switched
        away from each stack (None: main's)."""
        with Machine(IMAGE, name="kernel", extra_args=extra_args, timeout=120) as machine:
            machine.run_to("main")
            paint_stacks(machine, STACKS, STACK_SIZE)
            switches = {stack: 0 for stack in STACKS + [None]}
            if count_switches:
                ranges = {stack: machine.address(stack) for stack in STACKS}
                machine.break_at("switchContext")
                machine.break_at("haltAfterMain")
                while machine.cont() != machine.address("haltAfterMain"):
                    esp = machine.registers()["esp"]
                    on = [stack for stack, bottom in ranges.items()
                          if bottom <= esp < bottom + STACK_SIZE]
                    switches[on[0] if on else None] += 1
                machine.clear_break("switchContext")
                machine.clear_break("haltAfterMain")
            status = machine.run_to_main_result()
            screen = machine.screen()
            high_water = {stack: stack_high_water(machine, stack, STACK_SIZE) for stack in STACKS}
            return status, screen, high_water, switches

    def check_lines(self, screen):
        """The demo's lines: whole, and what its table says. Returns them."""
        seen, problems = printed_lines(screen)
        self.assertFalse(problems, "\n".join(problems))
        expected = {name: list(range(LINES_EACH)) for name, _, _ in ACTIVITIES}
        if seen != expected:
            self.fail("the kernel demo printed other lines than its table %s says:\n"
                      "expected: %s\nseen:     %s\n%s"
                      % (TABLE, summary(expected), summary(seen), screen.render()))
        return [line for line in screen.lines() if line]

    def test_activities_take_turns_and_main_returns_after_all_have_finished(self):
        status, screen, high_water, switches = self.run_kernel(PREEMPTING_TIME,
                                                               count_switches=True)
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        print("order: %s" % ", ".join(lines))
        # The demo's activities never block or yield: every switch away from an activity's
        # stack is the clock's, but the last one, when it has finished.
        for stack in STACKS:
            self.assertGreaterEqual(switches[stack], 2, "the activity on %s was never preempted "
                                    "(switches away from it: %d)" % (stack, switches[stack]))
        for stack, used in high_water.items():
            print("%s: %d of %d bytes used" % (stack, used, STACK_SIZE))
            self.assertLessEqual(used + BLUE_SCREEN_ROOM, STACK_SIZE, stack)
            self.assertGreater(used, 0, "%s was never used" % stack)

    def test_main_waits_for_activities_that_outlive_its_own(self):
        # At one nanosecond per instruction a tick is 250000 instructions: the slice of main's
        # own flow holds its whole body, so main reaches the destructors while the others
        # still have lines to print.
        status, screen, _, _ = self.run_kernel(["-icount", "shift=0,sleep=off"])
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        last = "%s %d" % (MAIN_FLOW, LINES_EACH - 1)
        self.assertLess(lines.index(last), len(lines) - 1, "no waiting was needed")

    def test_lines_stay_whole_at_the_emulators_own_speed(self):
        status, screen, _, _ = self.run_kernel([])
        self.assertEqual(status, 0)
        self.check_lines(screen)


def summary(counters):
    return ", ".join("%s %s" % (name, values) for name, values in counters.items())

if __name__ == "__main__":
    unittest.main(verbosity=2)
