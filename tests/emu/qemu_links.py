"""The three links to a running QEMU: its gdb stub (breakpoints, memory, registers), its QMP
socket (the monitor's commands) and the debug console (port 0xE9) as the kernel writes it, all
over Unix sockets. Every wait has a timeout."""

import json
import re
import socket
import threading
import time


class MachineError(Exception):
    """The machine did not reach the point the test waited for."""


class GdbRemote:
    """A minimal client of the gdb remote serial protocol, as QEMU's stub speaks it."""

    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.timeout = timeout
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buffer = b""
        self.ack = True
        if self.request("QStartNoAckMode") == "OK":
            self.ack = False

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise MachineError("QEMU closed the gdb connection (the machine ended)")
        self.buffer += data

    def _read_byte(self):
        if not self.buffer:
            self._fill()
        byte, self.buffer = self.buffer[:1], self.buffer[1:]
        return byte

    def send(self, payload):
        """Sends a packet without waiting for a reply (continue and step answer only when
        the machine stops)."""
        checksum = sum(payload.encode()) & 0xFF
        self.sock.sendall(b"$" + payload.encode() + b"#%02x" % checksum)
        if self.ack:
            while self._read_byte() != b"+":
                pass

    def _receive(self):
        # A packet is $payload#xx; whatever comes before its $ (an acknowledgement) is dropped.
        # Memory arrives as hex in packets of kilobytes: taken from the buffer whole.
        while True:
            start = self.buffer.find(b"$")
            if start < 0:
                self.buffer = b""
            else:
                end = self.buffer.find(b"#", start)
                if end >= 0 and len(self.buffer) >= end + 3:
                    payload = self.buffer[start + 1:end]
                    self.buffer = self.buffer[end + 3:]
                    break
            self._fill()
        if self.ack:
            self.sock.sendall(b"+")
        return payload.decode("latin-1")

    def request(self, payload):
        self.send(payload)
        return self._receive()

    # How often a wait for a stop asks whether it is still worth waiting, and how long it looks
    # once more for a stop when it is not.
    LOOK_INTERVAL = 0.1
    LAST_LOOK = 0.2

    def wait_stop(self, timeout, give_up=None):
        """Waits for the stop reply after a continue; returns it. give_up(): called between
        looks at the socket; it raises to end the wait early, when the stop cannot come."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise MachineError("no stop within %s s" % timeout)
                self.sock.settimeout(min(left, self.LOOK_INTERVAL) if give_up else left)
                try:
                    return self._receive()
                except socket.timeout:
                    pass
                # Outside the handler: what give_up raises is the failure, not a timeout's.
                if give_up:
                    try:
                        give_up()
                    except MachineError:
                        # A breakpoint right behind what ended the wait (at halt_for_good,
                        # behind the fatal path's last line) still counts.
                        self.sock.settimeout(self.LAST_LOOK)
                        try:
                            return self._receive()
                        except socket.timeout:
                            pass
                        raise
        finally:
            self.sock.settimeout(self.timeout)

    def interrupt(self):
        self.sock.sendall(b"\x03")

    def close(self):
        self.sock.close()


class QmpClient:
    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")
        self._read()  # greeting
        self.execute("qmp_capabilities")

    def _read(self):
        while True:
            line = self.file.readline()
            if not line:
                raise MachineError("QEMU closed the QMP connection")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()
        reply = self._read()
        if "error" in reply:
            raise MachineError("QMP %s: %s" % (command, reply["error"]))
        return reply.get("return")

    def hmp(self, command):
        return self.execute("human-monitor-command", **{"command-line": command})

    def close(self):
        self.file.close()
        self.sock.close()


# What a handout's stub says on the debug console before it halts (platform/boot/notWrittenYet.cc).
NOT_WRITTEN_YET = re.compile(r"not written yet: \S+")
# The kernel's last line on the debug console when it has stopped for good on a blue screen,
# after its crash report (platform/crash/CrashReport.h).
# Whole, with its end of line: the line is written a byte at a time.
KERNEL_HALTED = re.compile(r"kernel halted: [^\n]*\n")


def why_the_kernel_stopped(text):
    """What the debug console's text says of a kernel that has stopped for good: a handout's
    stub ("not written yet: <topic>") or the fatal path's last line ("kernel halted: ..."); None
    while it runs on."""
    found = NOT_WRITTEN_YET.search(text) or KERNEL_HALTED.search(text)
    return found.group(0).rstrip("\n") if found else None


# The crash report's lines that say what happened, before its registers (the report's format:
# platform/crash/CrashReport.h).
REPORT_SUMMARY = re.compile(
    r"^\*\*\* crash report \*\*\*\n((?:(?:vector|halt|during|cause):? .*\n)*)", re.M)


class KernelStopped(MachineError):
    """The kernel stopped for good (on a blue screen, or at a handout's stub) before the point
    that the test waited for."""


class DebugConsole:
    """What the kernel writes to the debug console port 0xE9, read from QEMU's chardev socket
    as it arrives, so that a test can wait for a line instead of polling a file. QEMU also
    logs every byte to a file before the writing instruction completes: once the machine is
    stopped, the file holds all of it, which the socket's reader may not have yet."""

    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.sock.settimeout(None)
        self.received = b""
        self.ended = False
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.changed:
                if not data:
                    self.ended = True
                    self.changed.notify_all()
                    return
                self.received += data
                self.changed.notify_all()

    def why_stopped(self):
        """Why the kernel stopped for good, as why_the_kernel_stopped says, else None."""
        with self.changed:
            return why_the_kernel_stopped(self.received.decode("latin-1"))

    def wait_for(self, pattern, timeout, stop_ends=True):
        """The first match of the compiled pattern in what has arrived, once it is there. A
        kernel that stopped for good (a handout's stub, or the fatal path after its blue screen:
        each says so here, then halts) ends the wait at once with KernelStopped, unless not
        stop_ends: what was waited for will not come."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                text = self.received.decode("latin-1")
                match = pattern.search(text)
                if match:
                    return match
                stopped = why_the_kernel_stopped(text) if stop_ends else None
                if stopped:
                    raise KernelStopped("the kernel stopped before %r appeared: %s"
                                        % (pattern.pattern, stopped))
                if self.ended:
                    raise MachineError("the debug console closed before %r appeared (the "
                                       "machine ended: a reset?)" % pattern.pattern)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise MachineError("%r did not appear on the debug console within %s s"
                                       % (pattern.pattern, timeout))
                self.changed.wait(left)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.reader.join(timeout=5)
