"""Boots the kernel image and checks the demo's output against its table (kernel_demo.py):
the activities' lines, their stacks, their turns and the time slices they last, and main's
return."""

import json
import os
import subprocess
import unittest

from activities import lines_by_activity, paint_stacks, printed_lines, stack_high_water
from harness import Machine
from kernel_demo import ACTIVITIES, STACK_SIZE, TABLE, expected_lines, main_flow

IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
HERE = os.path.dirname(os.path.abspath(__file__))
LAYOUT = os.path.join(HERE, "..", "..", "web", "layout.py")
STACKS = [activity[2] for activity in ACTIVITIES if activity[2] is not None]
# Each activity's name and slice by its stack (None: main's flow).
BY_STACK = {activity[2]: (activity[0], activity[1]) for activity in ACTIVITIES}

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
        away from each stack (None: main's) and each activity's time slice as its object holds
        it at the first switch."""
        with Machine(IMAGE, name="kernel", extra_args=extra_args, timeout=120) as machine:
            machine.run_to("main")
            paint_stacks(machine, STACKS, STACK_SIZE)
            switches = {stack: 0 for stack in STACKS + [None]}
            slices = {}
            if count_switches:
                ranges = {stack: machine.address(stack) for stack in STACKS}
                machine.break_at("switchContext")
                machine.break_at("haltAfterMain")
                while machine.cont() != machine.address("haltAfterMain"):
                    if not slices:
                        slices = activity_slices(machine, image_layout())
                    esp = machine.registers()["esp"]
                    on = [stack for stack, bottom in ranges.items()
                          if bottom <= esp < bottom + STACK_SIZE]
                    switches[on[0] if on else None] += 1
                machine.clear_break("switchContext")
                machine.clear_break("haltAfterMain")
            status = machine.run_to_main_result()
            screen = machine.screen()
            high_water = {stack: stack_high_water(machine, stack, STACK_SIZE) for stack in STACKS}
            return status, screen, high_water, switches, slices

    def check_lines(self, screen):
        """The demo's lines: each a whole line of its table, each activity's in order. Returns
        them."""
        _, problems = printed_lines(screen)
        self.assertFalse(problems, "\n".join(problems))
        lines = [line for line in screen.lines() if line]
        expected = expected_lines()
        shown, _, problems = lines_by_activity(lines, expected)
        if problems:
            self.fail("the kernel demo printed other lines than its table %s says:\n%s\n"
                      "expected: %s\nseen:     %s\n%s"
                      % (TABLE, "\n".join(problems), summary(expected), summary(shown),
                         screen.render()))
        return lines

    def test_activities_take_turns_and_main_returns_after_all_have_finished(self):
        status, screen, high_water, switches, slices = self.run_kernel(PREEMPTING_TIME,
                                                                       count_switches=True)
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        print("order: %s" % ", ".join(lines))
        print("slices: %s" % slices)
        table = {activity[0]: activity[1] for activity in ACTIVITIES}
        if slices != table:
            self.fail("the kernel demo's activities have other time slices than its table %s "
                      "says:\nexpected: %s\nseen:     %s" % (TABLE, table, slices))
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
        status, screen, _, _, _ = self.run_kernel(["-icount", "shift=0,sleep=off"])
        self.assertEqual(status, 0)
        lines = self.check_lines(screen)
        last = expected_lines()[main_flow()][-1]
        self.assertLess(lines.index(last), len(lines) - 1, "no waiting was needed")

    def test_lines_stay_whole_at_the_emulators_own_speed(self):
        status, screen, _, _, _ = self.run_kernel([])
        self.assertEqual(status, 0)
        self.check_lines(screen)


def image_layout():
    """Where the image keeps its scheduler and the fields of its activities, from its debug
    information: what web/layout.py prints for the web page's live view."""
    result = subprocess.run([os.environ.get("GDB", "gdb"), "-batch", "-nx", "-x", LAYOUT, IMAGE],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("gdb could not read the image's layout:\n" + result.stderr)
    return json.loads(result.stdout)


def activity_slices(machine, layout):
    """{name: time slice in ticks} of every activity the scheduler shows: the running one and
    the ready queue, each named by its class's name field."""
    offsets = layout["offsets"]
    scheduler = layout["scheduler"]
    found = [machine.read_word(scheduler + offsets["active"])]
    element = machine.read_word(scheduler + offsets["readylist"] + offsets["queueHead"])
    while element and len(found) < 64:
        found.append(element - offsets["schedulable"])
        element = machine.read_word(element + offsets["next"])
    slices = {}
    for activity in found:
        if not activity:
            continue
        vptr = machine.read_word(activity)
        named = [entry for entry in layout["classes"]
                 if entry["vtable"][0] <= vptr < entry["vtable"][1] and "name" in entry]
        name = "(%#x)" % activity
        if named:
            text = machine.read(machine.read_word(activity - named[0]["activity"]
                                                  + named[0]["name"]), 40)
            name = text.split(b"\0")[0].decode("latin-1")
        slices[name] = machine.read_word(activity + offsets["quantum"])
    return slices


def summary(counters):
    return ", ".join("%s %s" % (name, values) for name, values in counters.items())

if __name__ == "__main__":
    unittest.main(verbosity=2)
