"""gdb's `activities` (tools/kernel.gdb) on the sleep example: stopped where main's flow, the
sleeper of 3 ticks, has done its 40 sleeps (tick 120) and joins the others, it shows main
running and the sleepers of 7 and 11 ticks waiting in their alarms' wait queues, "sleep"
(neither is due at tick 120). The clock runs on the instruction count, and the machine stops
once only (each stop moves QEMU's clock on to its next tick), so the run takes one course.
"""

import os
import re
import unittest

from harness import Machine

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.environ.get("SLEEP_EXAMPLE_IMAGE", "build/sleep_example")
SCRIPT = os.environ.get("KERNEL_GDB", os.path.join(HERE, "..", "..", "tools", "kernel.gdb"))
DETERMINISTIC_TIME = ["-icount", "shift=3,sleep=off"]
SLEEPER = r'  0x[0-9a-f]+ Sleeper +BLOCKED +context 0x[0-9a-f]+  in "sleep" \(0x[0-9a-f]+\)\n    stack '


class ActivitiesShowsTheSleepers(unittest.TestCase):
    def test_the_sleepers_wait_in_sleep(self):
        with Machine(IMAGE, name="sleep-gdb", gdb_client=False, timeout=60,
                     extra_args=DETERMINISTIC_TIME) as machine:
            # Hardware breakpoints: the loader copies the image in after the start.
            commands = ["hbreak main", "continue", "delete",
                        "hbreak Activity::join", "continue",
                        "echo ==activities\\n", "activities", "echo ==end\\n"]
            arguments = ["gdb", "-q", "-batch", "-nx", "-x", SCRIPT,
                         "-ex", "target remote %s" % machine.gdb_socket]
            for command in commands:
                arguments += ["-ex", command]
            arguments.append(IMAGE)
            result = machine.run_debugger(arguments, 60)
        output = result.stdout + result.stderr
        found = re.search(r"==activities\n(.*)==end", output, re.S)
        self.assertIsNotNone(found, output)
        text = found.group(1)
        self.assertRegex(text, r"\nrunning:\n  0x[0-9a-f]+ Sleeper +RUNNING ", output)
        self.assertIn("\nready queue: empty\n", text, output)
        self.assertRegex(text, r"\nwaiting elsewhere:\n(%s.*\n){2}not started or finished: none\n"
                         % SLEEPER)


if __name__ == "__main__":
    unittest.main(verbosity=2)
