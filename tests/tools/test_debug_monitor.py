"""Checks gdb's qemu command (tools/kernel.gdb), which make debug offers for QEMU's monitor:
with the machine running after `continue &`, where gdb's own monitor command is refused, it
reports the machine running and types a key that reaches the keyboard example's gate. The pic
command answers through the monitor too; the commands that read memory through gdb say how to
stop the machine instead.

gdb connects to the harness's machine, whose second QMP socket stands for the one that
tools/debug opens; a breakpoint on the gate is the point waited for, polled through the
monitor with a bound.
"""

import os
import re
import shutil
import tempfile
import unittest

from harness import Machine

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.environ.get("KEYBOARD_EXAMPLE_IMAGE", "build/keyboard_example")
SCRIPT = os.path.join(HERE, "..", "..", "tools", "kernel.gdb")
TOOLS = os.path.join(HERE, "..", "..", "tools")
GDB = os.environ.get("GDB", "gdb")

WAIT_FOR_STOP = """
python
import time
deadline = time.monotonic() + 30
while ("running" in gdb.execute("qemu info status", to_string=True)
       and time.monotonic() < deadline):
    time.sleep(0.01)
end
"""


class QemuCommandWhileRunning(unittest.TestCase):
    def test_a_key_sent_while_running_reaches_the_gate(self):
        folder = tempfile.mkdtemp(prefix="debug-monitor-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        monitor = os.path.join(folder, "monitor.sock")
        wait_script = os.path.join(folder, "wait.gdb")
        with open(wait_script, "w") as script:
            script.write(WAIT_FOR_STOP)
        with Machine(IMAGE, name="debug-monitor", gdb_client=False, timeout=60,
                     extra_args=["-qmp", "unix:%s,server=on,wait=off" % monitor]) as machine:
            commands = ["target remote %s" % machine.gdb_socket,
                        "hbreak main", "continue", "delete",
                        "hbreak KeyboardGate::handle",
                        "continue &",
                        "echo ==running\\n", "qemu info status",
                        "echo ==pic\\n", "pic",
                        "echo ==screen\\n", "screen",
                        "echo ==gates\\n", "gates",
                        "echo ==activities\\n", "activities",
                        "echo ==stacks\\n", "stacks",
                        "echo ==end\\n",
                        "qemu sendkey a",
                        "source %s" % wait_script]
            arguments = [GDB, "-q", "-batch", "-nx", "-x", SCRIPT]
            for command in commands:
                arguments += ["-ex", command]
            environment = dict(os.environ, KERNEL_MONITOR=monitor, KERNEL_TOOLS=TOOLS)
            result = machine.run_debugger(arguments + [IMAGE], 90, env=environment)
            output = result.stdout + result.stderr
            self.assertIn("==running\nVM status: running", output)
            # gdb's errors reach its standard error, apart from the markers: one for each of
            # screen, gates, activities and stacks.
            self.assertEqual(result.stderr.count("stop the machine first (interrupt)\n"), 4,
                             output)
            # Remapped by the platform's set-up; the keyboard's line 1 open, the timer's shut.
            pic = re.search(r"==pic\n(.*\n)master +32 +([01]{8})  ([01]{8})    ([01]{8})\n"
                            r"slave +40 +[01]{8}  [01]{8}    ([01]{8})\n==screen", output)
            self.assertTrue(pic, output)
            self.assertEqual(pic.group(4)[-2:], "01", output)
            self.assertFalse(machine.qmp.execute("query-status")["running"], output)
            # Where gdb put the breakpoint: past the function's prologue where it has one.
            gate = re.search(r"breakpoint 2 at (0x[0-9a-f]+)", output).group(1)
            eip = re.search(r"EIP=([0-9a-f]+)", machine.qmp.hmp("info registers")).group(1)
            self.assertEqual(int(eip, 16), int(gate, 16), output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
