"""Boots build/kernel.iso in Bochs with tools/bochsrc and waits until the kernel reaches the
end of main: its "main returned 0" on port 0xE9, which Bochs copies to its standard output.

Debian's Bochs only has X and VNC displays: it runs on a private Xvfb server. The wait is for
the marker, bounded by a deadline; a panic (a triple fault included) ends the test at once.
"""

import os
import selectors
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
ISO = os.environ.get("KERNEL_ISO", "build/kernel.iso")
DEADLINE = float(os.environ.get("BOCHS_DEADLINE", "240"))
MARKER = b"main returned 0\n"
PANIC = b">>PANIC<<"


def finished(output):
    """The marker came, or a whole panic line: a panic stops Bochs in its debugger, which
    would wait there for ever."""
    if MARKER in output:
        return True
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


class BochsBoot(unittest.TestCase):
    def test_kernel_reaches_the_end_of_main(self):
        server, display = start_xvfb()
        try:
            output = self.run_bochs(display)
        finally:
            stop(server)
        self.assertNotIn(PANIC, output, output.decode("latin-1")[-3000:])
        self.assertIn(MARKER, output, output.decode("latin-1")[-3000:])

    def run_bochs(self, display):
        environment = dict(os.environ, DISPLAY=display)
        # Bochs drops the spaces from a path in its options: the CD is linked into Bochs' own
        # folder and named relative to it, so a checkout path may hold spaces.
        command = [
            "bochs", "-q", "-f", os.path.join(TOOLS, "bochsrc"),
            "-rc", os.path.join(TOOLS, "bochs-continue"),
            "ata0-master: type=cdrom, path=kernel.iso, status=inserted",
            "display_library: x",
        ]
        with tempfile.TemporaryDirectory() as folder:
            os.symlink(os.path.abspath(ISO), os.path.join(folder, "kernel.iso"))
            # Bochs runs in a folder of its own: whatever it might leave there goes with it.
            bochs = subprocess.Popen(command, cwd=folder, env=environment,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
            output = b""
            started = time.monotonic()
            try:
                with selectors.DefaultSelector() as selector:
                    selector.register(bochs.stdout, selectors.EVENT_READ)
                    while not finished(output):
                        left = started + DEADLINE - time.monotonic()
                        if left <= 0:
                            self.fail("no %r within %s s:\n%s" % (
                                MARKER, DEADLINE, output.decode("latin-1")[-3000:]))
                        if selector.select(timeout=left):
                            data = os.read(bochs.stdout.fileno(), 65536)
                            if not data:
                                break
                            output += data
                print("marker after %.1f s" % (time.monotonic() - started))
            finally:
                stop(bochs)
                bochs.stdout.close()
            return output


if __name__ == "__main__":
    unittest.main(verbosity=2)
