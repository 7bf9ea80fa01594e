"""Checks that `make run` (tools/run) keeps the first serial port in serial.log beside the
image and, once QEMU has ended, shows a crash report found there with functions and lines.

QEMU is replaced by a stand-in on PATH that writes a real report -- one the fault scenario
image wrote in the emulator -- to the file that tools/run hands it with -serial, and ends. The
image lies in a folder whose name has spaces.

Also checks that without a display and with its output piped (make run | tail) tools/run says
that it needs a terminal and fails, without starting QEMU; and that it names the function and
line where a machine runs with interrupts off for seconds, while it runs.
"""

import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

from harness import Machine

IMAGE = os.environ.get("FAULT_SCENARIOS_IMAGE", "build/tests/faults/fault_scenarios")
RUN = os.path.join(HERE, "..", "..", "tools", "run")

STAND_IN = """#!/bin/sh
# Offers a window display, as QEMU does where it can open one (tools/run asks); run, writes
# the report given in REPORT_FILE to the -serial file, as the kernel would, and ends.
if [ "$*" = "-display help" ]; then
    echo gtk
    exit 0
fi
while [ $# -gt 0 ]; do
    if [ "$1" = -serial ]; then
        cp "$REPORT_FILE" "${2#file:}"
    fi
    shift
done
"""


class RunShowsTheCrashReport(unittest.TestCase):
    def test_the_report_appears_symbolized_and_stays_raw_in_serial_log(self):
        with Machine(IMAGE, append="scenario=overflow-stack1", timeout=30, name="tools-run") as machine:
            machine.wait_halted()
            report = machine.serial_output()
        self.assertIn("end of crash report", report)

        folder = tempfile.mkdtemp(prefix="run report ")
        try:
            image = os.path.join(folder, "a build", "fault_scenarios")
            os.makedirs(os.path.dirname(image))
            shutil.copy(IMAGE, image)
            bin_folder = os.path.join(folder, "bin")
            os.makedirs(bin_folder)
            stand_in = os.path.join(bin_folder, "qemu-system-i386")
            with open(stand_in, "w") as script:
                script.write(STAND_IN)
            os.chmod(stand_in, os.stat(stand_in).st_mode | stat.S_IXUSR)
            report_file = os.path.join(folder, "report.txt")
            with open(report_file, "w") as source:
                source.write(report)
            environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
                               REPORT_FILE=report_file, DISPLAY=":99")
            result = subprocess.run([RUN, image], env=environment, capture_output=True,
                                    text=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("*** crash report ***", result.stdout)
            self.assertIn("<recurseForever(unsigned int) at tests/faults/FaultsMain.cc:",
                          result.stdout)
            with open(os.path.join(folder, "a build", "serial.log")) as log:
                self.assertEqual(log.read(), report)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class RunPipedWithoutDisplay(unittest.TestCase):
    def test_it_asks_for_a_terminal_and_starts_no_qemu(self):
        folder = tempfile.mkdtemp(prefix="run-piped-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        started = os.path.join(folder, "qemu-started")
        stand_in = os.path.join(folder, "qemu-system-i386")
        with open(stand_in, "w") as script:
            script.write('#!/bin/sh\ntouch "%s"\n' % started)
        os.chmod(stand_in, 0o755)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment["PATH"] = folder + os.pathsep + os.environ["PATH"]
        result = subprocess.run([RUN, IMAGE], env=environment, capture_output=True, text=True,
                                timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("needs this command's input and output to be a terminal", result.stderr)
        self.assertIn("Run make run in a terminal without a pipe", result.stderr)
        self.assertFalse(os.path.exists(started))


# Offers a window display as above, but runs the real QEMU without one, on the scenario given.
WRAPPER = """#!/bin/sh
if [ "$*" = "-display help" ]; then
    echo gtk
    exit 0
fi
exec "%s" "$@" -display none -append "scenario=$SCENARIO"
"""


class RunNamesAMachineBusyWithInterruptsOff(unittest.TestCase):
    def test_the_watchdog_names_the_function_and_line_while_the_machine_runs(self):
        folder = tempfile.mkdtemp(prefix="run-busy-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        image = os.path.join(folder, "fault_scenarios")
        shutil.copy(IMAGE, image)
        stand_in = os.path.join(folder, "qemu-system-i386")
        with open(stand_in, "w") as script:
            script.write(WRAPPER % shutil.which("qemu-system-i386"))
        os.chmod(stand_in, 0o755)
        environment = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"],
                           SCENARIO="busy-interrupts-off", DISPLAY=":99")
        run = subprocess.Popen([RUN, image], env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        output = b""
        deadline = time.monotonic() + 30
        try:
            while b"interrupts off for" not in output or not output.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([run.stdout], [], [], left)[0]:
                    break
                chunk = os.read(run.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
            running = run.poll() is None
        finally:
            os.killpg(run.pid, signal.SIGTERM)
            run.communicate(timeout=30)
        text = output.decode("latin-1")
        self.assertTrue(running, "the machine ended: %s" % text)
        with open(os.path.join(HERE, "..", "faults", "FaultsMain.cc")) as source:
            lines = source.read().splitlines()
        start = lines.index("__attribute__((noinline, used)) void spinWithInterruptsOff()")
        self.assertRegex(text, r"tools/run: interrupts off for 3 s now, the processor busy in "
                               r"spinWithInterruptsOff\(\) at tests/faults/FaultsMain\.cc:(%s): "
                               r"no tick or key comes in until they are on again\r?\n"
                         % "|".join(str(start + n) for n in range(1, 5)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
