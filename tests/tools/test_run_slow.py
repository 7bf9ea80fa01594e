"""tools/run with SPEED=slow in a terminal without a display (a tmux session of its own): the
kernel demo's lines, as its table (tests/emu/kernel_demo.py) names them, end interleaved, the
first line and the last of every activity with another activity's between them, and they
take 8 s or more from the first to the last, slow enough to watch. A misspelt SPEED boots
nothing.

Every wait polls the terminal's contents with a deadline.
"""

import os
import shutil
import subprocess
import time
import unittest

import test_run_quit
from activities import lines_by_activity
from kernel_demo import ACTIVITIES, TABLE, expected_lines
from test_run_quit import DEADLINE, QUIT_HINT, SKIPPED, alive, tmux_keys

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "tools", "run")
IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
EXPECTED = expected_lines()
# Each line of the table, by the activity that prints it.
OWNER = {line: name for name, own in EXPECTED.items() for line in own}
SLICES = {activity[0]: activity[1] for activity in ACTIVITIES}


def demo_lines(rows):
    """The demo's lines in the order the terminal shows them."""
    return [row.strip() for row in rows if row.strip() in OWNER]


# By its module: a RunQuits of this module's own would run its test here too.
class RunSlow(test_run_quit.RunQuits):
    # The terminal's helpers of RunQuits, without its own test.
    test_the_printed_keys_end_qemu = None

    def test_slow_activities_take_turns(self):
        qemu = self.start_run("SPEED=slow")
        # The rate that the turns below, and tools/run's reckoning of two to four ticks a
        # line, rest on: QEMU's clock 2^4 ns on for every instruction. The turns alone cannot
        # tell a clock twice as fast, as they also move with the code's layout.
        with open("/proc/%d/cmdline" % qemu, "rb") as cmdline:
            arguments = cmdline.read().decode().split("\0")
        self.assertIn("shift=4", arguments[arguments.index("-icount") + 1].split(","),
                      arguments)

        count = len(OWNER)
        self.wait_for("the demo's first line", lambda: demo_lines(self.screen()))
        first_shown = time.monotonic()
        lines = self.wait_for("the demo's %d lines of its table %s" % (count, TABLE), lambda: (
            lambda found: len(found) == count and found)(demo_lines(self.screen())))
        # Slow enough to watch: tools/pace.py pauses after every change of the screen, so
        # however fast the host, the lines take their pauses at least.
        self.assertGreaterEqual(time.monotonic() - first_shown, 8, lines)
        _, _, problems = lines_by_activity(lines, EXPECTED)
        self.assertFalse(problems, "\n".join(problems + lines))
        # The processor is slow enough for every slice but the longest to end before its
        # activity's last line: their lines come in more than one turn. The longest slice
        # (Caesar's 10 ticks, at two to four ticks a line) may hold all five lines: whether it
        # does depends on the code's layout (the clang build's, or a checkout at another path)
        # as much as on the clock's rate.
        longest = max(activity[1] for activity in ACTIVITIES)
        for name, own in EXPECTED.items():
            if SLICES[name] == longest:
                continue
            first, last = lines.index(own[0]), lines.index(own[-1])
            self.assertTrue(any(OWNER[line] != name for line in lines[first:last]),
                            "%s printed all its lines in one go: %s" % (name, lines))

        hint = QUIT_HINT.search(self.screen()[-1]).group(1)
        for key in tmux_keys(hint):
            self.tmux("send-keys", "-t", "run", key)
        self.wait_for("end of QEMU", lambda: not alive(qemu), qemu_ends=True)

    def test_misspelt_speed_boots_nothing(self):
        result = subprocess.run(["env", "SPEED=fast", RUN, IMAGE], capture_output=True, text=True,
                                timeout=DEADLINE)
        self.assertEqual(result.returncode, 2)
        self.assertIn('SPEED is normal or slow, not "fast"', result.stderr)


if __name__ == "__main__":
    if not shutil.which("tmux"):
        print("skipped: tmux is not installed (tools/setup names it)")
        raise SystemExit(SKIPPED)
    unittest.main(verbosity=2)
