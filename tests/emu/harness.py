"""Boots a kernel image in QEMU and reads what its screen shows.

The machine starts paused. The harness talks to QEMU's gdb stub (breakpoints, memory,
registers) and to its QMP socket (I/O ports for the CRT controller's cursor, screendumps,
keys typed on the PC's keyboard), and reads the debug console (port 0xE9) as the kernel
writes it, all over Unix sockets in a private folder. Every wait is for a defined point of the program -- a breakpoint on a symbol,
a line on the debug console, the processor halting -- and has a timeout. Where QEMU signals
nothing to wait on (its sockets appearing, the processor halting) the harness polls, with a
bound; it never sleeps for a guessed time. A wait for anything but the halt itself ends at
once, as a failure, when the kernel has stopped for good (its fatal path's last line, or a
handout's stub's, on the debug console) or the machine has ended (a reset, under -no-reboot);
its message holds the blue screen's first rows and the crash report's first lines.

The harness is a test's one entry point (from harness import Machine, ...); beside it, by
concern: qemu_links.py (the gdb stub, QMP and debug-console clients), text_screen.py (the
screen a test reads, and the blue screen's check) and image_symbols.py (an image's symbols
from nm). Standard library only.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# The harness is the one entry point of a test: what the modules beside it define is found here
# too (from harness import Machine, Screen, symbols, ...).
from image_symbols import function_ranges, signatures, symbol_table, symbols  # noqa: F401
from qemu_links import (  # noqa: F401
    KERNEL_HALTED, NOT_WRITTEN_YET, REPORT_SUMMARY, DebugConsole, GdbRemote, KernelStopped,
    MachineError, QmpClient, why_the_kernel_stopped)
from text_screen import (  # noqa: F401
    BLUE_SCREEN_ATTRIBUTE, COLUMNS, ROWS, SUMMARY_LAST_LINE, SUMMARY_NO_SERIAL_LINE, SUMMARY_ROWS,
    TEXT_MEMORY, Screen, blue_screen_problems)

QEMU = os.environ.get("QEMU", "qemu-system-i386")

# Where failure screendumps go: the build folder when CTest runs us.
ARTIFACTS = os.environ.get("EMU_ARTIFACTS", os.path.join(tempfile.gettempdir(), "emu-artifacts"))


# The start-up code's last word on the debug console when main has returned.
MAIN_RETURNED = re.compile(r"main returned (-?\d+)\n")


# The opcode of hlt, and the interrupt flag in eflags.
HLT = 0xF4
INTERRUPT_FLAG = 1 << 9

class Machine:
    """One QEMU run of an image, paused at its first instruction until continued.

    Use as a context manager; leaving it ends QEMU. On an exception inside the block the
    screen is printed and a PNG screendump saved under ARTIFACTS.
    """

    def __init__(self, image, append=None, extra_args=(), timeout=120, name=None,
                 parallel="none", trace_events=(), boot_args=None, gdb_client=True,
                 serial=True, incoming=None):
        """parallel: the back end of the parallel port at 0x378 (line 7), "none" for no port.
        trace_events: names of QEMU trace events to record, read back with trace_log().
        boot_args: how QEMU gets the machine going, instead of ["-kernel", image] (e.g.
        ["-cdrom", iso, "-boot", "d"]); image still gives the symbols, so it must be the ELF
        file that the boot loader loads at its link addresses.
        gdb_client: False leaves the gdb stub at gdb_socket to another debugger (a gdb run);
        the harness then neither sets breakpoints nor reads memory, but QMP still works.
        serial: False gives the machine no serial port at all.
        incoming: a file that save_state wrote: the machine starts paused in the state saved
        there instead of at its first instruction. Its other arguments must make the same
        machine, the same files for its drives included."""
        self.image = image
        self.symbols = symbols(image)
        self.timeout = timeout
        self.name = name or os.path.basename(image)
        self.folder = tempfile.mkdtemp(prefix="emu-")
        self.serial_log = os.path.join(self.folder, "serial.txt")
        self.trace_file = os.path.join(self.folder, "trace.txt")
        gdb_path = os.path.join(self.folder, "gdb.sock")
        qmp_path = os.path.join(self.folder, "qmp.sock")
        self.debug_log = os.path.join(self.folder, "debugcon.txt")
        debug_path = os.path.join(self.folder, "debugcon.sock")
        self.gdb_socket = gdb_path
        command = [QEMU] + (list(boot_args) if boot_args is not None else ["-kernel", image]) + [
            "-m", "32",
            # The kernel drives no network card; without one the BIOS has no network boot ROM
            # to set up, a quarter of a boot's processor time.
            "-nic", "none",
            "-display", "none",
            "-no-reboot",
            "-S",
            "-chardev", "socket,id=gdb,path=%s,server=on,wait=off" % gdb_path,
            "-gdb", "chardev:gdb",
            "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
            "-chardev", "socket,id=debugcon,path=%s,server=on,wait=off,logfile=%s"
            % (debug_path, self.debug_log),
            "-device", "isa-debugcon,iobase=0xe9,chardev=debugcon",
            "-monitor", "none",
            "-serial", "file:%s" % self.serial_log if serial else "none",
            "-parallel", parallel,
        ]
        for event in trace_events:
            command += ["-trace", event]
        if trace_events:
            command += ["-D", self.trace_file]
        if append is not None:
            command += ["-append", append]
        if incoming is not None:
            command += ["-incoming", "exec:cat %s" % shlex.quote(incoming)]
        command += list(extra_args)
        # Set once wait_halted has seen the processor halt with interrupts off.
        self.halted_for_good_seen = False
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
        )
        try:
            self._wait_for_socket(gdb_path)
            if incoming is not None:
                # The gdb stub stops the machine on connecting, which QEMU refuses while the
                # state comes in.
                self.qmp = self._connect(QmpClient, qmp_path)
                self._wait_for_state(lambda: self.qmp.execute("query-status")["status"]
                                     != "inmigrate", "the saved state to be read")
            self.gdb = self._connect(GdbRemote, gdb_path) if gdb_client else None
            if incoming is None:
                self.qmp = self._connect(QmpClient, qmp_path)
            # Connected while the machine is still paused: nothing written is missed.
            self.debug_console = self._connect(DebugConsole, debug_path)
        except BaseException:
            self.close()
            raise
        self.breakpoints = set()

    def _wait_for_socket(self, path):
        # QEMU creates its listening sockets before it starts the machine; poll for them
        # with a bound, while watching that QEMU itself is still alive.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return path
            if self.process.poll() is not None:
                raise MachineError("QEMU ended at start: %s" % self.process.stdout.read().decode())
            time.sleep(0.01)
        raise MachineError("QEMU did not open %s" % path)

    def _wait_for_state(self, condition, what):
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                if condition():
                    return
            except OSError:
                self.process.wait(timeout=5)
                raise MachineError("QEMU ended while waiting for %s: %s"
                                   % (what, self.process.stdout.read().decode())) from None
            if time.monotonic() > deadline:
                raise MachineError("QEMU waited for %s for longer than %s s" % (what, self.timeout))
            time.sleep(0.01)

    # A jump to itself (jmp $): the processor stays on one instruction while it runs.
    JUMP_TO_ITSELF = b"\xeb\xfe"

    def save_state(self, path):
        """Writes the whole state (processor, memory, devices) of the machine, stopped with
        interrupts off, into path, for a Machine(incoming=path) to start from, paused where this
        one stopped; this machine can only end afterwards.

        QEMU saves the run state with the rest, and refuses to start a machine in that of one
        stopped by its debugger (at a breakpoint): the machine is first let run on a jump to
        itself in place of the instruction it stopped at, stopped as a pause stops it, and the
        instruction written back."""
        registers = self.registers()
        if registers["eflags"] & INTERRUPT_FLAG:
            raise MachineError("cannot save a machine's state with interrupts on: an interrupt "
                               "would run while it waits")
        eip = registers["eip"]
        instruction = self.read(eip, len(self.JUMP_TO_ITSELF))
        self.write(eip, self.JUMP_TO_ITSELF)
        if eip in self.breakpoints:
            self.gdb.request("z1,%x,1" % eip)
        self.gdb.send("c")
        self.pause()
        if self.registers()["eip"] != eip:
            raise MachineError("the jump at %#x to itself went elsewhere" % eip)
        self.write(eip, instruction)
        if eip in self.breakpoints:
            self.gdb.request("Z1,%x,1" % eip)
        self.qmp.execute("migrate", uri="exec:cat > %s" % shlex.quote(path))

        def done():
            status = self.qmp.execute("query-migrate").get("status")
            if status in ("failed", "cancelling", "cancelled"):
                raise MachineError("saving the machine's state ended %s" % status)
            return status == "completed"

        self._wait_for_state(done, "its state to be saved")

    def _connect(self, client, path):
        # The socket's file appears when QEMU binds it, a moment before QEMU listens: a
        # refused connection in between is retried, with the same bound.
        self._wait_for_socket(path)
        deadline = time.monotonic() + 10
        while True:
            try:
                return client(path, timeout=10)
            except ConnectionRefusedError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.01)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and kind is not KeyboardInterrupt:
            self.report_failure()
        self.close()
        return False

    def close(self):
        for connection in (getattr(self, "gdb", None), getattr(self, "qmp", None),
                           getattr(self, "debug_console", None)):
            if connection is not None:
                # A machine that ended (a reset under -no-reboot) has closed its end already.
                try:
                    connection.close()
                except OSError:
                    pass
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    # --- symbols and breakpoints -------------------------------------------------------

    def address(self, symbol):
        if isinstance(symbol, int):
            return symbol
        if symbol not in self.symbols:
            raise MachineError("no symbol %s in %s" % (symbol, self.image))
        return self.symbols[symbol]

    def break_at(self, symbol):
        address = self.address(symbol)
        if self.gdb.request("Z1,%x,1" % address) != "OK":
            raise MachineError("cannot set a breakpoint at %s" % symbol)
        self.breakpoints.add(address)

    def clear_break(self, symbol):
        address = self.address(symbol)
        self.gdb.request("z1,%x,1" % address)
        self.breakpoints.discard(address)

    def cont(self, timeout=None):
        """Runs until a breakpoint; returns the address it stopped at."""
        self._resume()
        return self.wait_break(timeout)

    def wait_break(self, timeout=None):
        """For a machine that runs (after type_keys): waits until it stops at a breakpoint;
        returns the address it stopped at."""
        give_up = self._stop_watch()
        try:
            reply = self.gdb.wait_stop(timeout or self.timeout, give_up)
        except KernelStopped:
            raise
        except MachineError as error:
            give_up()
            raise MachineError("%s%s" % (error, self._ended_note())) from None
        if reply.startswith("W") or reply.startswith("X"):
            raise MachineError("the machine ended (%s): a reset or triple fault?" % reply)
        return self.registers()["eip"]

    def run_debugger(self, arguments, timeout, env=None):
        """Runs a program that drives this machine itself (gdb on gdb_socket) to its end, as
        subprocess.run does with its output captured as text; ends it at once, as a failure, if
        the kernel stops for good in the meantime (a blue screen, a handout's stub) or the
        machine ends: the stops it waits for will not come."""
        give_up = self._stop_watch()
        debugger = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=env)
        deadline = time.monotonic() + timeout
        try:
            while True:
                try:
                    stdout, stderr = debugger.communicate(timeout=0.1)
                    return subprocess.CompletedProcess(arguments, debugger.returncode, stdout,
                                                       stderr)
                except subprocess.TimeoutExpired:
                    give_up()
                    if time.monotonic() > deadline:
                        raise MachineError("%s did not end within %s s"
                                           % (os.path.basename(arguments[0]), timeout))
        finally:
            if debugger.poll() is None:
                debugger.kill()
                debugger.communicate()

    def _stop_watch(self):
        """For a wait that begins now: a check that raises once the kernel has stopped for good
        (the fatal path and a handout's stub halt it, each after its line on the debug console)
        or the machine has ended (a reset, under -no-reboot): what the wait is for will not
        come. A kernel that had stopped before the wait began is what the test looks at (a
        debugger on the halted machine): only the machine's end ends that wait."""
        if self.halted_for_good_seen or self.debug_console.why_stopped():
            return lambda: self._stop_if_the_kernel_stopped(halted_before=True)
        return self._stop_if_the_kernel_stopped

    def _stop_if_the_kernel_stopped(self, halted_before=False):
        stopped = None if halted_before else self.debug_console.why_stopped()
        if stopped:
            raise KernelStopped("the kernel stopped for good: %s\n%s"
                                % (stopped, self.crash_summary()))
        if self.process.poll() is not None:
            raise MachineError("the machine ended: QEMU exited with status %s%s"
                               % (self.process.returncode, self._ended_note()))

    def _ended_note(self):
        if self.process.poll() is None:
            return ""
        return (" (QEMU ends on a reset under -no-reboot: a triple fault?); debug console: %r"
                % self.debug_output()[-300:])

    def crash_summary(self):
        """For the message of a failure on a kernel that has stopped: the screen's first rows
        (a blue screen's message and the summary under it) and the first lines of the crash
        report on the serial port. Reads text memory through QMP, which answers whether the
        harness or another debugger holds the gdb stub."""
        parts = []
        try:
            path = os.path.join(self.folder, "text.bin")
            self.qmp.execute("pmemsave", val=TEXT_MEMORY, size=ROWS * COLUMNS * 2,
                             filename=path)
            with open(path, "rb") as memory:
                rows = Screen(memory.read(), (0, 0)).lines()[:max(SUMMARY_ROWS) + 1]
            parts.append("screen:\n" + "\n".join("  |%s" % row for row in rows))
        except (OSError, MachineError) as error:
            parts.append("screen: unreadable (%s)" % error)
        report = REPORT_SUMMARY.search(self.serial_output())
        parts.append("crash report:%s" % (
            "\n  " + "\n  ".join(report.group(1).splitlines()) if report
            else " none on the serial port"))
        return "\n".join(parts)

    def resume(self):
        """Lets a stopped machine run on, without waiting for anything; a running one runs on."""
        self._resume()

    def running(self):
        return self.qmp.execute("query-status")["running"]

    # How often a step may come back without having moved before the harness gives up.
    STEP_ATTEMPTS = 100

    def _resume(self):
        # A machine that runs already (type_keys resumed it) is left as it is: its stub
        # answers nothing while the machine runs.
        if self.running():
            return
        # The stub would stop again at once on a breakpoint it stands on: step past it first.
        # With an interrupt pending and interrupts on, QEMU's step (which keeps interrupts
        # out) can report a stop without having executed anything; step again until the
        # instruction under the breakpoint has really run.
        eip = self.registers()["eip"]
        if eip in self.breakpoints:
            self.gdb.request("z1,%x,1" % eip)
            for _ in range(self.STEP_ATTEMPTS):
                if self.step() != eip:
                    break
            else:
                raise MachineError("cannot step past the breakpoint at %#x" % eip)
            self.gdb.request("Z1,%x,1" % eip)
        self.gdb.send("c")

    def run_to(self, symbol, timeout=None):
        """Continues until the breakpoint at symbol is reached (other breakpoints that hit on
        the way are an error)."""
        target = self.address(symbol)
        self.break_at(target)
        eip = self.cont(timeout)
        if eip != target:
            raise MachineError("stopped at %#x, expected %s" % (eip, symbol))
        return eip

    def step(self):
        self.gdb.send("s")
        self.gdb.wait_stop(self.timeout)
        return self.registers()["eip"]

    def pause(self):
        """Stops a running machine wherever it is."""
        self.gdb.interrupt()
        self.gdb.wait_stop(10)

    # --- input ---------------------------------------------------------------------------

    # The QEMU key names (qcodes) of characters that are not themselves a key's name.
    KEY_NAMES = {" ": "spc", "\n": "ret", "\t": "tab", "-": "minus", "=": "equal", ",": "comma",
                 ".": "dot", "/": "slash", ";": "semicolon", "'": "apostrophe"}

    def type_keys(self, keys):
        """Presses and releases keys on the PC's keyboard, one after the other, as a person
        types: each press and each release reaches the keyboard controller as a scancode and
        raises interrupt line 1. keys: a string, each character one key (lower-case letters,
        digits, space, newline, - = , . / ; '), or a list of QEMU's key names ("a", "ret",
        "esc", "f1", "up", "shift").

        QEMU drops keys that arrive while the machine is paused, as it is at its start and at
        every breakpoint: so the machine is resumed first, and left running. Wait for the
        next defined point afterwards: wait_break() for a breakpoint (a gate's handle, say),
        a line on the debug console, or wait_halted()."""
        self._resume()
        names = [self.KEY_NAMES.get(key, key) for key in keys]
        for name in names:
            # One key per command: keys given together would be pressed together.
            self.qmp.execute("send-key", keys=[{"type": "qcode", "data": name}])

    # --- state ---------------------------------------------------------------------------

    REGISTERS = ["eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags",
                 "cs", "ss", "ds", "es", "fs", "gs"]

    def registers(self):
        reply = self.gdb.request("g")
        values = {}
        for index, name in enumerate(self.REGISTERS):
            word = bytes.fromhex(reply[8 * index: 8 * index + 8])
            values[name] = int.from_bytes(word, "little")
        return values

    def set_register(self, name, value):
        """Sets one register, named as in REGISTERS ("esp", "eip", ...), to value."""
        # QEMU's stub takes registers only as the whole set: read it, change one word.
        registers = self.gdb.request("g")
        start = 8 * self.REGISTERS.index(name)
        word = value.to_bytes(4, "little").hex()
        if self.gdb.request("G" + registers[:start] + word + registers[start + 8:]) != "OK":
            raise MachineError("cannot set %s" % name)

    def skip_call(self):
        """At the first instruction of a function that takes no arguments and returns nothing:
        returns to its caller at once, as if the function had done nothing."""
        esp = self.registers()["esp"]
        self.set_register("eip", self.read_word(esp))
        self.set_register("esp", esp + 4)

    def read(self, address, length):
        data = b""
        while length > 0:
            chunk = min(length, 1024)
            reply = self.gdb.request("m%x,%x" % (address, chunk))
            if reply.startswith("E") and len(reply) == 3:
                raise MachineError("cannot read %#x" % address)
            data += bytes.fromhex(reply)
            address += chunk
            length -= chunk
        return data

    def read_word(self, symbol_or_address):
        return int.from_bytes(self.read(self.address(symbol_or_address), 4), "little")

    def write(self, address, data):
        address = self.address(address)
        for offset in range(0, len(data), 512):
            chunk = data[offset: offset + 512]
            if self.gdb.request("M%x,%x:%s" % (address + offset, len(chunk), chunk.hex())) != "OK":
                raise MachineError("cannot write %#x" % (address + offset))

    def port_in(self, port):
        reply = self.qmp.hmp("i /b %#x" % port)
        # "port[0x03d5] = 0x12"
        return int(reply.strip().split("=")[1], 16)

    def port_out(self, port, value):
        self.qmp.hmp("o /b %#x %#x" % (port, value))

    def cursor(self):
        """The CRT controller's cursor as (column, row); the index register is restored."""
        index = self.port_in(0x3D4)
        self.port_out(0x3D4, 15)
        low = self.port_in(0x3D5)
        self.port_out(0x3D4, 14)
        high = self.port_in(0x3D5)
        self.port_out(0x3D4, index)
        position = (high << 8) | low
        return (position % COLUMNS, position // COLUMNS)

    def screen(self):
        return Screen(self.read(TEXT_MEMORY, ROWS * COLUMNS * 2), self.cursor())

    def debug_output(self):
        """What the kernel wrote to the debug console port so far; complete while the machine
        is stopped."""
        if not os.path.exists(self.debug_log):
            return ""
        with open(self.debug_log, "rb") as log:
            return log.read().decode("latin-1")

    def wait_for_screen(self, description, condition, timeout=None):
        """Lets the machine run until condition(screen) holds for its screen, looked at every
        50 ms (the machine stopped for each look); returns that screen, the machine stopped.
        For what shows on the screen before the image runs (the boot loader's menu): in the
        image, wait for a breakpoint or the debug console instead."""
        deadline = time.monotonic() + (timeout or self.timeout)
        give_up = self._stop_watch()
        while True:
            self._resume()
            time.sleep(0.05)
            self.pause()
            screen = self.screen()
            if condition(screen):
                return screen
            give_up()
            if time.monotonic() > deadline:
                raise MachineError("no %s on the screen:\n%s" % (description, screen.render()))

    def run_to_main_result(self, timeout=None):
        """Lets the machine run until the start-up code reports on the debug console that main
        has returned, stops it there (halted after main) and returns main's result. A
        breakpoint on the way is an error: the report never comes."""
        return int(self.wait_for_line(MAIN_RETURNED, timeout).group(1))

    def wait_for_line(self, pattern, timeout=None):
        """Lets the machine run until the compiled pattern matches what the kernel has written to
        the debug console, stops it there and returns the match."""
        self._resume()
        try:
            match = self.debug_console.wait_for(pattern, timeout or self.timeout,
                                                stop_ends=not self.debug_console.why_stopped())
        except KernelStopped as error:
            raise KernelStopped("%s\n%s" % (error, self.crash_summary())) from None
        except MachineError as error:
            raise MachineError("%s%s" % (error, self._ended_note())) from None
        self.pause()
        return match

    def serial_output(self):
        """What the kernel wrote to the first serial port (COM1) so far; empty on a machine
        without one."""
        if not os.path.exists(self.serial_log):
            return ""
        with open(self.serial_log, "rb") as log:
            return log.read().decode("latin-1")

    def trace_log(self):
        """The trace events recorded so far, one per line."""
        if not os.path.exists(self.trace_file):
            return []
        with open(self.trace_file, "rb") as log:
            return log.read().decode("latin-1").splitlines()

    def halted(self):
        """True while the running processor waits in hlt."""
        return "HLT=1" in self.qmp.hmp("info registers")

    def wait_halted(self, timeout=None):
        """Lets the machine run until its processor halts, then stops it there; returns the
        registers. The halt is the defined point: polled with a bound, never waited for blind."""
        self._resume()
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            try:
                if self.halted():
                    break
                running = self.qmp.execute("query-status")["running"]
            except (OSError, MachineError):
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    raise MachineError("QEMU stopped answering its monitor") from None
                raise MachineError("the machine ended: a reset or triple fault?") from None
            if not running:
                raise MachineError("the machine stopped at %#x instead of halting"
                                   % self.registers()["eip"])
            if time.monotonic() > deadline:
                raise MachineError("the processor did not halt")
            time.sleep(0.01)
        self.pause()
        registers = self.registers()
        if not registers["eflags"] & INTERRUPT_FLAG:
            # Halted for good: a wait begun from here looks at the halted machine, whether or
            # not the kernel's last line has come through the debug console yet.
            self.halted_for_good_seen = True
        return registers

    def halted_for_good(self, within=None, timeout=None):
        """Lets the machine run until its processor halts and checks that it stays halted: behind
        a hlt, inside one of the (start, end) address ranges of within if given, with
        interrupts off, and neither moving on nor changing the screen when let run once more.
        Returns (registers, screen, problems): the registers and the screen at the halt, and
        what is wrong with it, an empty list if nothing."""
        registers = self.wait_halted(timeout)
        screen = self.screen()
        eip = registers["eip"]
        # A handout's stub halts for good as well: named first, so that a failure's message
        # says which body is still to write however long the rest of it is.
        stub = NOT_WRITTEN_YET.search(self.debug_output())
        problems = ["halted at a stub of a handout: %s" % stub.group(0)] if stub else []
        if self.read(eip - 1, 1)[0] != HLT:
            problems.append("halted at %#x, not behind a hlt" % eip)
        if within is not None and not any(start <= eip < end for start, end in within):
            problems.append("halted at %#x, outside %s" % (
                eip, ", ".join("%#x-%#x" % bounds for bounds in within)))
        if registers["eflags"] & INTERRUPT_FLAG:
            problems.append("halted with interrupts on")
        # Let it run once more: a halted processor with interrupts off stays where it is.
        again = self.wait_halted(timeout)
        if again["eip"] != eip:
            problems.append("moved on from %#x to %#x" % (eip, again["eip"]))
        if self.screen().memory != screen.memory:
            problems.append("the screen changed after the halt")
        return registers, screen, problems

    def screendump(self, path):
        self.qmp.execute("screendump", filename=path, format="png")

    def report_failure(self):
        try:
            if self.process.poll() is None:
                if self.gdb is not None:
                    try:
                        self.pause()
                    except Exception:
                        pass
                    print(self.screen().render(), file=sys.stderr)
                    print("eip: %#x" % self.registers()["eip"], file=sys.stderr)
                os.makedirs(ARTIFACTS, exist_ok=True)
                path = os.path.join(ARTIFACTS, "%s-%d.png" % (self.name, int(time.time())))
                self.screendump(path)
                print("screendump: %s" % path, file=sys.stderr)
            else:
                print("QEMU ended with status %s" % self.process.returncode, file=sys.stderr)
            print("debug console: %r" % self.debug_output()[-2000:], file=sys.stderr)
            print("serial port: %r" % self.serial_output()[-2000:], file=sys.stderr)
        except Exception as error:  # the report must not hide the original failure
            print("could not report the machine's state: %s" % error, file=sys.stderr)


def halt_line_problems(debug, serial):
    """What is wrong with the debug console's text debug of a kernel that stopped for good on
    its fatal path: it must end with the one line that ends the crash report, after nothing or
    the report itself (an image whose screen is drawn writes it there too), with the report's
    own first line after "kernel halted: " where serial holds a whole report. An empty list if
    nothing."""
    lines = debug.splitlines(keepends=True)
    if (not lines or not KERNEL_HALTED.fullmatch(lines[-1])
            or "".join(lines[:-1]) not in ("", serial)):
        return ["the debug console holds more or other than the kernel's halt: %r" % debug]
    header = re.search(r"^\*\*\* crash report \*\*\*\n(.*)\n", serial, re.M)
    if header and "end of crash report\n" in serial and "the rest is missing" not in serial:
        if lines[-1] != "kernel halted: %s\n" % header.group(1):
            return ["the halt's line %r is not the report's first line %r"
                    % (lines[-1], header.group(1))]
    return []


def hand_over_gdb_stub(machine):
    """Closes the harness's own connection to the stopped machine's gdb stub, so that a
    debugger run can connect to machine.gdb_socket in its place; from then on the harness
    neither sets breakpoints nor reads memory, as with gdb_client=False."""
    machine.gdb.close()
    machine.gdb = None
