"""Runs tools/run with the kernel in a terminal without a display (a tmux session of its own),
reads the way to quit from the terminal's bottom row while QEMU runs, waits until main has
returned (the debug console's file beside the test's copy of the image), types exactly those
keys one after the other, and checks that QEMU ends and that the way to quit is printed after it,
below what the kernel wrote to the debug console ("main returned 0"). And a handout's stub: the
line it writes to the debug console ("not written yet: screen") shows in the bottom row while
the program runs, as a stub of the screen draws nothing on it.

Every wait polls the terminal's contents or the process table with a deadline.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import REPORT_SUMMARY, why_the_kernel_stopped
from kernel_demo import expected_lines, main_flow

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "tools", "run")
QUITKEY = os.path.join(HERE, "..", "..", "tools", "quitkey.py")
IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
DEADLINE = 30
QUIT_HINT = re.compile(r"Quit QEMU: press (.+?)\s*$")
# The kernel keeps only the first 15 characters of a command's name.
QEMU = "qemu-system-i386"[:15]
# CTest counts this exit status as a skipped test.
SKIPPED = 77


def tmux_keys(hint):
    """tmux key names for a hint such as "Ctrl-a, then x": one name per key pressed."""
    keys = []
    for word in hint.split(", then "):
        word = word.strip()
        match = re.fullmatch(r"Ctrl-(.)", word)
        if match:
            keys.append("C-" + match.group(1))
        elif len(word) == 1:
            keys.append(word)
        else:
            raise AssertionError("no key known for %r in %r" % (word, hint))
    return keys


def descendants(root):
    """{pid: command name} of every process below root (Linux's /proc)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        parents[int(entry)] = (parent, name)
    found = {}
    for pid in parents:
        ancestor = pid
        while ancestor in parents and ancestor not in (0, 1):
            ancestor = parents[ancestor][0]
            if ancestor == root:
                found[pid] = parents[pid][1]
                break
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(") ")[-1][:1] != "Z"
    except OSError:
        return False


class RunQuits(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="run-quit-")
        self.socket = os.path.join(self.folder, "tmux")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket] + list(arguments), check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "run").splitlines()

    def wait_for(self, what, condition, qemu_ends=False):
        """Looks every 100 ms until condition() holds, with a bound. A kernel that has stopped
        for good (its line on the debug console) ends the wait at once, and so does the end of
        QEMU (a reset, under -no-reboot), unless qemu_ends: the test ends it itself."""
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            result = condition()
            if result:
                return result
            stopped = why_the_kernel_stopped(self.debug_output())
            if stopped:
                report = REPORT_SUMMARY.search(self.serial_output())
                self.fail("no %s: the kernel stopped for good (%s)\nthe terminal shows:\n%s\n"
                          "crash report:\n%s" % (what, stopped, "\n".join(self.screen()),
                                                 report.group(1) if report else "none"))
            qemu = getattr(self, "qemu", None)
            if qemu is not None and not qemu_ends and not alive(qemu):
                self.fail("no %s: QEMU ended (a reset?); the terminal shows:\n%s"
                          % (what, "\n".join(self.screen())))
            time.sleep(0.1)
        self.fail("no %s within %d s; the terminal shows:\n%s"
                  % (what, DEADLINE, "\n".join(self.screen())))

    def start_run(self, *variables):
        """Starts tools/run on the image in the session's terminal, without a display (the
        terminal way), with the environment's VAR=value variables; returns QEMU's process id.
        tmux emulates the terminal type "screen"; CTest's own environment may name none."""
        # A copy of its own: tools/run keeps its logs beside the image, and the tests that run
        # it side by side must not empty each other's.
        image = os.path.join(self.folder, "kernel")
        shutil.copy(IMAGE, image)
        self.debug_log = os.path.join(self.folder, "debugcon.log")
        command = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "TERM=screen", *variables,
                   RUN, image]
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "run", "-x", "100", "-y", "30",
                  *command)
        self.addCleanup(self.tmux, "kill-server")
        self.tmux("set-option", "-w", "-t", "run", "remain-on-exit", "on")
        shell = int(self.tmux("display-message", "-p", "-t", "run", "#{pane_pid}"))
        qemu = self.wait_for("QEMU process", lambda: [
            pid for pid, name in descendants(shell).items() if name == QEMU])[0]
        self.addCleanup(lambda: alive(qemu) and os.kill(qemu, 9))
        self.qemu = qemu
        return qemu

    def debug_output(self):
        try:
            with open(self.debug_log) as log:
                return log.read()
        except (AttributeError, OSError):
            return ""

    def serial_output(self):
        try:
            with open(os.path.join(self.folder, "serial.log"), encoding="latin-1") as log:
                return log.read()
        except OSError:
            return ""

    def main_returned(self):
        return "main returned 0" in self.debug_output()

    def test_the_printed_keys_end_qemu(self):
        qemu = self.start_run()

        def hint_under_kernel_screen():
            rows = self.screen()
            match = QUIT_HINT.search(rows[-1]) if rows else None
            first = expected_lines()[main_flow()][0]
            return match and any(row.strip() == first for row in rows) and match.group(1)

        hint = self.wait_for("quit hint below the kernel's lines", hint_under_kernel_screen)
        self.wait_for("main's return in " + self.debug_log, self.main_returned)
        for key in tmux_keys(hint):
            self.tmux("send-keys", "-t", "run", key)
        self.wait_for("end of QEMU", lambda: not alive(qemu), qemu_ends=True)
        after = self.wait_for("closing words", qemu_ends=True, condition=lambda: [
            row for row in self.screen() if row.startswith("QEMU has ended")])
        self.assertIn("press " + hint, after[0])
        rows = self.screen()
        self.assertIn("main returned 0", rows, "\n".join(rows))


    def test_a_stub_reached_shows_in_the_bottom_row_while_the_program_runs(self):
        # A program in QEMU's place that writes a stub's line to the debug console's file a
        # moment after it has started, and waits to be ended.
        log = os.path.join(self.folder, "debugcon.log")
        started = os.path.join(self.folder, "started")
        program = ("touch %s; while [ ! -e %s.go ]; do sleep 0.05; done; "
                   "printf 'main\\nnot written yet: screen\\n' >> %s; exec sleep 60"
                   % (started, started, log))
        open(log, "w").close()
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "run", "-x", "100", "-y", "30",
                  "env", "TERM=screen", sys.executable, QUITKEY, "--watch", log,
                  "Quit QEMU: press Ctrl-a, then x", "sh", "-c", program)
        self.addCleanup(self.tmux, "kill-server")
        self.wait_for("start of the program", lambda: os.path.exists(started))
        self.assertNotIn("not written yet", self.screen()[-1])
        open(started + ".go", "w").close()
        bottom = self.wait_for("stub's line in the bottom row", lambda: [
            row for row in self.screen()[-1:] if "not written yet" in row])
        self.assertEqual(bottom[0].strip(),
                         "not written yet: screen | Quit QEMU: press Ctrl-a, then x")


if __name__ == "__main__":
    if not shutil.which("tmux"):
        print("skipped: tmux is not installed (tools/setup names it)")
        raise SystemExit(SKIPPED)
    unittest.main(verbosity=2)
