"""tools/run with SPEED=slow in a terminal without a display (a tmux session of its own): the
kernel demo's 15 lines end interleaved, Anton's first and last line with another activity's
between them. A misspelt SPEED boots nothing.

Every wait polls the terminal's contents with a deadline.
"""

import os
import re
import shutil
import subprocess
import unittest

import test_run_quit
from test_run_quit import DEADLINE, QUIT_HINT, SKIPPED, alive, tmux_keys

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "tools", "run")
IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
DEMO_LINE = re.compile(r"\b(Anton|Berta|Caesar) ([0-4])\b")


def demo_lines(rows):
    """The demo's lines in the order the terminal shows them, as (name, counter)."""
    found = []
    for row in rows:
        match = DEMO_LINE.search(row)
        if match:
            found.append((match.group(1), int(match.group(2))))
    return found


# By its module: a RunQuits of this module's own would run its test here too.
class RunSlow(test_run_quit.RunQuits):
    # The terminal's helpers of RunQuits, without its own test.
    test_the_printed_keys_end_qemu = None

    def test_slow_activities_take_turns(self):
        qemu = self.start_run("SPEED=slow")

        lines = self.wait_for("the demo's 15 lines", lambda: (
            lambda found: len(found) == 15 and found)(demo_lines(self.screen())))
        self.assertEqual(sorted(lines), sorted((name, counter) for name in ("Anton", "Berta", "Caesar")
                                               for counter in range(5)), lines)
        first, last = lines.index(("Anton", 0)), lines.index(("Anton", 4))
        self.assertTrue(any(name != "Anton" for name, _ in lines[first:last]),
                        "Anton printed all his lines in one go: %s" % lines)

        hint = QUIT_HINT.search(self.screen()[-1]).group(1)
        for key in tmux_keys(hint):
            self.tmux("send-keys", "-t", "run", key)
        self.wait_for("end of QEMU", lambda: not alive(qemu))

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
