#!/usr/bin/env python3
"""Paces a kernel that QEMU runs for SPEED=slow (tools/run), so that a person sees its activities
take turns. The machine stops at every write to the screen's channel (CgaChannel::write); when
the write before has changed what the screen shows, it stays stopped for PAUSE seconds first.
The demo's lines thus come word by word, and its 15 lines take about 9 s.

The turns are still the time slices' own: QEMU's clock follows the instruction count (-icount)
and stands still while the machine is stopped, so a pause is no time to the kernel. Only the
stops themselves may move a tick by an instruction or so, and with it a turn by a line against
a run without them. After LIMIT seconds of pacing (an image that writes on and on, such as
outputtest) the machine is let go at full speed.

usage: tools/pace.py IMAGE GDB_SOCKET
The machine waits for this program at its start (QEMU's -S); whatever goes wrong here, the
machine is let go, never left stopped.
"""

import socket
import subprocess
import sys
import time

PAUSE = 0.3
LIMIT = 60
TEXT_MEMORY = 0xB8000
SCREEN_BYTES = 80 * 25 * 2
# The stub answers at most a few kilobytes of hex digits at a time.
PIECE = 1000


class Stub:
    """Just enough of the gdb remote protocol, as QEMU's stub speaks it."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.buffer = b""
        self.acknowledged = True
        self.acknowledged = self.request("QStartNoAckMode") != "OK"

    def send(self, payload):
        self.sock.sendall(b"$%s#%02x" % (payload.encode(), sum(payload.encode()) & 0xFF))

    def receive(self):
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start)
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                payload, self.buffer = self.buffer[start + 1:end], self.buffer[end + 3:]
                if self.acknowledged:
                    self.sock.sendall(b"+")
                return payload.decode("latin-1")
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("QEMU has ended")
            self.buffer += data

    def request(self, payload):
        self.send(payload)
        return self.receive()

    def screen(self):
        return b"".join(bytes.fromhex(self.request("m%x,%x" % (TEXT_MEMORY + offset, PIECE)))
                        for offset in range(0, SCREEN_BYTES, PIECE))

    def set_breakpoints(self, addresses, on):
        # Hardware breakpoints: the loader copies the image in after the machine starts.
        for address in addresses:
            self.request("%s1,%x,1" % ("Z" if on else "z", address))


def writes(image):
    """The addresses of the channel's write functions, clones included."""
    listing = subprocess.run(["nm", "-C", image], capture_output=True, text=True,
                             check=True).stdout
    found = [int(line.split()[0], 16) for line in listing.splitlines()
             if " CgaChannel::write(" in line]
    if not found:
        raise LookupError("no CgaChannel::write in %s" % image)
    return found


def pace(image, path):
    stub = Stub(path)
    try:
        addresses = writes(image)
        # A step lets the clock run and its interrupts in, as a continue does: otherwise a
        # tick that falls on a stepped instruction would come later than without the pauses.
        stub.request("Qqemu.sstep=1")
        stub.set_breakpoints(addresses, True)
        shown = stub.screen()
        started = None
        while started is None or time.monotonic() - started < LIMIT:
            stub.send("c")
            stub.receive()
            started = started or time.monotonic()
            screen = stub.screen()
            if screen != shown:
                time.sleep(PAUSE)
                shown = screen
            # Past the breakpoint it stands on, then on.
            stub.set_breakpoints(addresses, False)
            stub.send("s")
            stub.receive()
            stub.set_breakpoints(addresses, True)
        stub.set_breakpoints(addresses, False)
    finally:
        try:
            # Detached, the machine runs on at full speed, as without this program.
            stub.send("D")
        except OSError:
            pass


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: tools/pace.py IMAGE GDB_SOCKET")
    try:
        pace(sys.argv[1], sys.argv[2])
    except (EOFError, OSError):
        # QEMU has ended, or its stub is gone: nothing is left to pace.
        pass
