"""Boots the boot CD build/kernel.iso in Bochs with tools/bochsrc and runs both images to
their ends.

Each run boots a copy of the CD whose menu has no timeout (its two seconds of countdown cost
two seconds here too); the kernel's copy is otherwise unchanged, so its default entry is the
shipped one. A copy is the CD byte for byte with only the menu's data changed in place
(bootcd.py), so it boots as the CD does, whether its GRUB boots only BIOS or EFI too. The test
waits for the kernel's "main returned 0" on port 0xE9, which Bochs copies to its standard
output. The output test's copy also defaults to the outputtest entry; Bochs'
debugger makes its first six waits return at once, as the QEMU tests do, runs the seventh and
last in full (about a second here: its turning bar is drawn whole in this emulator), stops on
its return address, dumps text memory and quits. Its final screen, characters and attributes,
must be the expected last screen (tests/emu/outputtest_screens.py).

Debian's Bochs only has X and VNC displays: it runs on a private Xvfb server. Each run is
bounded by a deadline; a panic (a triple fault included) ends the test at once, and so does a
kernel that has stopped for good (its fatal path's line on port 0xE9, or a handout's stub's):
Bochs' debugger is then interrupted to dump text memory, so that the failure shows the blue
screen's first rows.
"""

import os
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from bootcd import copy_with_menu, default_to_outputtest, extract, without_timeout
from harness import SUMMARY_ROWS, Screen, symbols, why_the_kernel_stopped
from outputtest_screens import final_screen_problems

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
ISO = os.environ.get("KERNEL_ISO", "build/kernel.iso")
DEADLINE = float(os.environ.get("BOCHS_DEADLINE", "240"))
MARKER = b"main returned 0\n"
PANIC = b">>PANIC<<"
STUB = b"not written yet: "
HALTED = b"kernel halted: "

TEXT_MEMORY = 0xB8000
SCREEN_BYTES = 4000
WAITS = 7
# One line of the debugger's xp dump: the physical address, then up to 8 bytes.
DUMP_LINE = re.compile(rb"^0x([0-9a-f]+) <[^>]*>:((?:\s+0x[0-9a-f]{2})+)\s*$", re.MULTILINE)


def stopped(output):
    """A whole line of a handout's stub or of the fatal path's end: the kernel halts for good."""
    return any(marker in output and b"\n" in output[output.find(marker):]
               for marker in (STUB, HALTED))


def panicked(output):
    """A whole panic line: a panic stops Bochs in its debugger, which would wait there for
    ever."""
    panic = output.find(PANIC)
    return panic >= 0 and b"\n" in output[panic:]


def start_xvfb():
    """A private X server; it picks a free display number and tells it on a pipe."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "800x600x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def text_memory(output):
    """The screen from the xp dump in Bochs' output (the cursor is not read)."""
    memory = bytearray(SCREEN_BYTES)
    seen = 0
    for match in DUMP_LINE.finditer(output):
        offset = int(match.group(1), 16) - TEXT_MEMORY
        for value in match.group(2).split():
            if 0 <= offset < SCREEN_BYTES:
                memory[offset] = int(value, 16)
                seen += 1
            offset += 1
    if seen != SCREEN_BYTES:
        raise AssertionError("the dump holds %d of %d bytes of text memory" % (seen, SCREEN_BYTES))
    return Screen(bytes(memory), None)


class BochsBoot(unittest.TestCase):
    def setUp(self):
        self.server, self.display = start_xvfb()
        self.addCleanup(stop, self.server)
        # Bochs drops the spaces from a path in its options: the CD is put into Bochs' own
        # folder and named relative to it, so a checkout path may hold spaces. Whatever Bochs
        # might leave there goes with the folder.
        self.folder = tempfile.mkdtemp(prefix="bochs-")
        self.addCleanup(shutil.rmtree, self.folder)

    def copy_of_the_cd(self, name, change_menu):
        """A copy of the CD in self.folder, named name, whose menu is change_menu(menu); also
        extracts the output test's image, whose symbols the debugger's script uses."""
        extract(ISO, {"/boot/outputtest": os.path.join(self.folder, "outputtest")})
        copy_with_menu(ISO, os.path.join(self.folder, name), change_menu)

    def test_kernel_reaches_the_end_of_main(self):
        self.copy_of_the_cd("kernel.iso", without_timeout)
        output = self.run_bochs("kernel.iso", os.path.join(TOOLS, "bochs-continue"),
                                lambda output: MARKER in output)
        self.assertIn(MARKER, output, output.decode("latin-1")[-3000:])

    def test_output_test_runs_to_its_end(self):
        folder = self.folder
        image = os.path.join(folder, "outputtest")
        self.copy_of_the_cd("outputtest.iso",
                            lambda menu: without_timeout(default_to_outputtest(menu)))

        # The symbols of the very image on the CD.
        script = os.path.join(folder, "outputtest.rc")
        with open(script, "w") as file:
            file.write("lb %#x\nc\n" % symbols(image)["spinnerWait"])
            # The first waits return at once, as in the QEMU tests: their 400,000 prints each
            # take a second here.
            file.write("set eip = *(esp)\nset esp = esp + 4\nc\n" * (WAITS - 1))
            # At the start of the last wait: run it in full to its return, then read the screen.
            file.write("d 1\nlb *(esp)\nc\n")
            file.write("xp /%dbx %#x\nq\n" % (SCREEN_BYTES, TEXT_MEMORY))
        output = self.run_bochs("outputtest.iso", script, lambda output: False)
        text = output.decode("latin-1")
        self.assertEqual(output.count(b"Breakpoint 1,"), WAITS, text[-3000:])
        self.assertEqual(output.count(b"Breakpoint 2,"), 1, text[-3000:])
        screen = text_memory(output[output.index(b"Breakpoint 2,"):])
        self.assertEqual(screen.cell(0, 16), ("/", 0x0F), "the last bar:\n" + screen.render())
        problems = final_screen_problems(screen, bar=True)
        self.assertFalse(problems, "\n".join(problems))

    def run_bochs(self, cd, script, finished):
        """Runs Bochs from the CD named cd in self.folder, its debugger reading script; until
        finished(output), a panic, or Bochs' end. Returns all Bochs wrote."""
        environment = dict(os.environ, DISPLAY=self.display)
        command = [
            "bochs", "-q", "-f", os.path.join(TOOLS, "bochsrc"), "-rc", script,
            "ata0-master: type=cdrom, path=%s, status=inserted" % cd,
            "display_library: x",
        ]
        bochs = subprocess.Popen(command, cwd=self.folder, env=environment,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        output = b""
        started = time.monotonic()
        try:
            with selectors.DefaultSelector() as selector:
                selector.register(bochs.stdout, selectors.EVENT_READ)
                # A handout's stub and the fatal path say so on port 0xE9, then halt for good.
                while not (finished(output) or panicked(output) or stopped(output)):
                    left = started + DEADLINE - time.monotonic()
                    if left <= 0:
                        self.fail("%s did not finish within %s s:\n%s" % (
                            cd, DEADLINE, output.decode("latin-1")[-3000:]))
                    if selector.select(timeout=left):
                        data = os.read(bochs.stdout.fileno(), 65536)
                        if not data:
                            break
                        output += data
            print("%s: %.1f s in Bochs" % (cd, time.monotonic() - started))
            if stopped(output) and not finished(output):
                self.fail("%s: the kernel stopped for good (%s)\n%s" % (
                    cd, why_the_kernel_stopped(output.decode("latin-1")),
                    self.first_rows(bochs, output)))
        finally:
            stop(bochs)
            bochs.stdin.close()
            bochs.stdout.close()
        self.assertNotIn(PANIC, output, output.decode("latin-1")[-3000:])
        return output

    def first_rows(self, bochs, output):
        """The screen's first rows, from Bochs' debugger: interrupted, it takes the dump's
        command on its standard input. Bounded; says why where it fails."""
        try:
            bochs.send_signal(signal.SIGINT)
            bochs.stdin.write(b"xp /%dbx %#x\nq\n" % (SCREEN_BYTES, TEXT_MEMORY))
            bochs.stdin.flush()
            dump = b""
            deadline = time.monotonic() + 10
            with selectors.DefaultSelector() as selector:
                selector.register(bochs.stdout, selectors.EVENT_READ)
                while time.monotonic() < deadline and selector.select(
                        timeout=deadline - time.monotonic()):
                    data = os.read(bochs.stdout.fileno(), 65536)
                    if not data:
                        break
                    dump += data
            rows = text_memory(dump).lines()[:max(SUMMARY_ROWS) + 1]
            return "screen:\n" + "\n".join("  |" + row for row in rows)
        except (AssertionError, OSError) as error:
            return "screen: unreadable (%s); Bochs wrote:\n%s" % (
                error, output.decode("latin-1")[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
