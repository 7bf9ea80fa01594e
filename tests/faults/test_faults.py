"""Boots the fault scenario image once per scenario and checks how the machine stops: the blue
screen with its first row intact, the processor halted with interrupts off and staying so, no
reset (-no-reboot ends QEMU, which fails the scenario), and the crash report on the serial
port: its vector, the cause, an EIP that is the faulting instruction as the image's symbols
give it, and a backtrace that tools/symbolize turns into the functions that ran.

The same mistakes are then made in the shipped kernel image from outside, as a new user of
the debugger would: an activity's stack pointer lowered as if it were deep in calls (on stack1,
in main's flow, inside the clock's gate), and a ud2 planted at main.

usage: test_faults.py IMAGE SYMBOLIZE KERNEL
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import time
import unittest

from harness import Machine, blue_screen_problems, function_ranges, symbols

IMAGE = None
SYMBOLIZE = None
KERNEL = None
ESP = 4
HLT = 0xF4
INTERRUPT_FLAG = 1 << 9
PANIC_TEXT = "Error : Panic: Illegal Trap/Interrupt!"
PAGE_FAULT_TEXT = "Error : Panic! PageFault at address: "
PURE_VIRTUAL_TEXT = "Error : Pure virtual function called"
REGISTER_LINES = [
    ["EIP", "CS", "EFLAGS"],
    ["EAX", "EBX", "ECX", "EDX"],
    ["ESI", "EDI", "EBP", "ESP"],
    ["CR0", "CR2", "CR3"],
]
DOUBLE_FAULT = "vector 8 (double fault) error 00000000"


def parse_report(text):
    """The report's items: 'first' (the vector or halt line), 'cause' (or None), 'registers',
    'stack', 'backtrace'; raises AssertionError if its form is wrong."""
    lines = text.splitlines()
    assert "*** crash report ***" in lines, "no report in %r" % text
    lines = lines[lines.index("*** crash report ***") + 1:]
    assert "end of crash report" in lines, "the report is cut off: %r" % text
    lines = lines[:lines.index("end of crash report")]
    report = {"first": lines.pop(0), "cause": None}
    if lines[0].startswith("cause: "):
        report["cause"] = lines.pop(0)[len("cause: "):]
    registers = {}
    for names in REGISTER_LINES:
        line = lines.pop(0)
        pattern = " ".join(r"%s=([0-9A-F]{8})" % name for name in names)
        match = re.fullmatch(pattern, line)
        assert match, "register line %r is not %s" % (line, names)
        registers.update((name, int(value, 16)) for name, value in zip(names, match.groups()))
    report["registers"] = registers
    report["stack"] = lines.pop(0)
    assert lines.pop(0) == "backtrace:"
    assert all(re.fullmatch(r"[0-9A-F]{8}", line) for line in lines), lines
    report["backtrace"] = [int(line, 16) for line in lines]
    return report


def crash(scenario, screen_text):
    """Boots the scenario until it halts; returns (problems, report text, halted eip)."""
    with Machine(IMAGE, append="scenario=" + scenario, timeout=30, name="faults-" + scenario) as machine:
        registers = machine.wait_halted()
        screen = machine.screen()
        problems = blue_screen_problems(screen, screen_text)
        eip = registers["eip"]
        if machine.read(eip - 1, 1)[0] != HLT:
            problems.append("halted at %#x, not behind a hlt" % eip)
        if registers["eflags"] & INTERRUPT_FLAG:
            problems.append("halted with interrupts on")
        again = machine.wait_halted()
        if again["eip"] != eip or machine.screen().memory != screen.memory:
            problems.append("moved on after the halt")
        if machine.debug_output() != "":
            problems.append("the scenario went on: %r" % machine.debug_output())
        if problems:
            problems.append("\n" + screen.render())
        return problems, machine.serial_output(), eip


def symbolized(report):
    return subprocess.run([SYMBOLIZE, IMAGE], input=report, check=True, capture_output=True,
                          text=True).stdout


# scenario: (screen text or a function of the symbols, first line, cause, where EIP must be:
# a symbol for an exact address, or a function that must contain it)
SCENARIOS = {
    "overflow-stack0": (PANIC_TEXT, DOUBLE_FAULT, r"stack overflow of stack0 \(", "recurseForever"),
    "overflow-stack1": (PANIC_TEXT, DOUBLE_FAULT, r"stack overflow of stack1 \(", "recurseForever"),
    "overflow-main": (PANIC_TEXT, DOUBLE_FAULT, r"stack overflow of boot \(", "recurseForever"),
    "overflow-gate": (PANIC_TEXT, DOUBLE_FAULT, r"stack overflow of boot \(", "recurseForever"),
    "null-read": (PAGE_FAULT_TEXT + "0x00000000", "vector 14 (page fault) error 00000000",
                  "null pointer at 00000000", "=fault_null_read_access"),
    "null-write": (PAGE_FAULT_TEXT + "0x00000004", "vector 14 (page fault) error 00000002",
                   "null pointer at 00000004", "=fault_null_write_access"),
    "code-write": (lambda s: PAGE_FAULT_TEXT + "0x%08X" % s["fault_invalid_opcode"],
                   "vector 14 (page fault) error 00000003",
                   lambda s: "write to read-only memory at %08X" % s["fault_invalid_opcode"],
                   "=fault_code_write_access"),
    "invalid-opcode": (PANIC_TEXT, "vector 6 (invalid opcode)", None, "=fault_invalid_opcode_ud2"),
    "protection-fault": (PANIC_TEXT, "vector 13 (general protection) error 00000040", None,
                         "=fault_protection_load"),
    "int8": (PANIC_TEXT, "vector 8 (double fault) raised by software", None,
             "=fault_int8_return"),
    "bad-frame-pointer": (PANIC_TEXT, "vector 6 (invalid opcode)", None, "=fault_bad_frame_ud2"),
    "pure-virtual": (PURE_VIRTUAL_TEXT, "halt: pure virtual function called", None,
                     "__cxa_pure_virtual"),
}


class CrashReports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.symbols = symbols(IMAGE)
        cls.functions = function_ranges(IMAGE)
        started = time.monotonic()

        def run(scenario):
            text = SCENARIOS[scenario][0]
            text = text(cls.symbols) if callable(text) else text
            try:
                return crash(scenario, text)
            except Exception as error:  # reported by the scenario's own subtest
                return (["%s: %s" % (type(error).__name__, error)], "", 0)

        # Two machines at a time: the test machines have two cores, shared with others.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            cls.results = dict(zip(SCENARIOS, pool.map(run, SCENARIOS)))
        print("%d scenarios in %.1f s" % (len(SCENARIOS), time.monotonic() - started))

    def check(self, scenario):
        _, first, cause, where = SCENARIOS[scenario]
        problems, text, _ = self.results[scenario]
        self.assertEqual(problems, [], "serial port: %r" % text)
        report = parse_report(text)
        self.assertEqual(report["first"], first)
        cause = cause(self.symbols) if callable(cause) else cause
        if cause is None:
            self.assertIsNone(report["cause"])
        else:
            self.assertIsNotNone(report["cause"], text)
            self.assertRegex(report["cause"], "^" + cause)
        eip = report["registers"]["EIP"]
        if where.startswith("="):
            self.assertEqual(eip, self.symbols[where[1:]], "EIP in %s" % text)
        else:
            self.assertTrue(any(start <= eip < end for start, end in self.functions[where]),
                            "EIP %08X is not in %s" % (eip, where))
        self.assertEqual(report["registers"]["CS"], 0x08)
        self.assertEqual(report["backtrace"][0], eip)
        return report, text

    def test_stack_overflows_end_in_the_double_fault_task_and_name_their_stack(self):
        for scenario in ("overflow-stack0", "overflow-stack1", "overflow-main", "overflow-gate"):
            with self.subTest(scenario=scenario):
                report, text = self.check(scenario)
                stack = re.search(r"of (\w+) \(([0-9A-F]{8})-([0-9A-F]{8})\)", report["cause"])
                name, bottom, top = stack.group(1), int(stack.group(2), 16), int(stack.group(3), 16)
                self.assertEqual(report["stack"], "stack: %s %08X-%08X used %d of %d bytes"
                                 % (name, bottom, top, top - bottom, top - bottom))
                self.assertTrue(bottom - 4096 <= report["registers"]["ESP"] <= bottom + 64,
                                "ESP at the bottom of %s" % name)
                self.assertEqual(report["registers"]["CR2"] // 4096, bottom // 4096 - 1,
                                 "the access in the guard page")
                # The backtrace is bounded, and symbolized it names the recursing function
                # in every frame.
                trace = symbolized(text).split("backtrace:\n")[1].splitlines()[:-1]
                self.assertEqual(len(trace), 32)
                self.assertTrue(all("recurseForever" in line for line in trace), trace)

    def test_page_faults_name_their_cause(self):
        for scenario in ("null-read", "null-write", "code-write"):
            with self.subTest(scenario=scenario):
                report, text = self.check(scenario)
                self.assertTrue(report["stack"].startswith("stack: boot "), report["stack"])
                trace = symbolized(text).split("backtrace:\n")[1].splitlines()
                self.assertRegex(trace[0], r"^[0-9A-F]{8} <fault_\w+ at tests/faults/faultTriggers.S:\d+>$")
                self.assertRegex(trace[1], r"^[0-9A-F]{8} <.* at tests/faults/FaultsMain.cc:\d+")

    def test_other_exceptions_report_vector_error_code_and_place(self):
        for scenario in ("invalid-opcode", "protection-fault", "int8"):
            with self.subTest(scenario=scenario):
                report, _ = self.check(scenario)
                self.assertGreaterEqual(len(report["backtrace"]), 2)

    def test_a_frame_pointer_off_the_stacks_ends_the_backtrace(self):
        report, _ = self.check("bad-frame-pointer")
        self.assertEqual(report["backtrace"], [report["registers"]["EIP"], 0x0BADC0DE])

    def test_a_pure_virtual_call_reports_its_halt(self):
        report, _ = self.check("pure-virtual")
        self.assertGreaterEqual(len(report["backtrace"]), 2)


    def test_a_normal_end_writes_no_report(self):
        with Machine(IMAGE, append="scenario=none", timeout=30, name="faults-none") as machine:
            machine.wait_halted()
            self.assertEqual(machine.debug_output(), "survived\nmain returned 0\n")
            self.assertEqual(machine.serial_output(), "")


def set_register(machine, number, value):
    """Writes one of the general registers (gdb's numbering) through the whole register set:
    QEMU's stub takes no single-register writes."""
    registers = machine.gdb.request("g")
    word = value.to_bytes(4, "little").hex()
    registers = registers[:8 * number] + word + registers[8 * number + 8:]
    reply = machine.gdb.request("G" + registers)
    if reply != "OK":
        raise AssertionError("cannot set register %d: %r" % (number, reply))


def stack_of(addresses, address):
    for name in ("stack0", "stack1"):
        if addresses[name] <= address < addresses[name] + 4096:
            return name
    return "boot"


class ShippedKernel(unittest.TestCase):
    """Mistakes made in the kernel image itself, from the debugger."""

    def crash_after(self, symbol, prepare, screen_text=PANIC_TEXT):
        """Runs the kernel to symbol, calls prepare(machine, registers), lets it run until it
        halts and returns the parsed report."""
        with Machine(KERNEL, timeout=30, name="faults-kernel-" + symbol.replace(":", "")) \
                as machine:
            machine.run_to(symbol)
            prepare(machine, machine.registers())
            machine.clear_break(symbol)
            registers = machine.wait_halted()
            self.assertFalse(registers["eflags"] & INTERRUPT_FLAG)
            self.assertEqual(machine.read(registers["eip"] - 1, 1)[0], HLT)
            screen = machine.screen()
            self.assertEqual(blue_screen_problems(screen, screen_text), [], screen.render())
            return parse_report(machine.serial_output())

    def lower_stack_pointer(self, symbol, depth, expected_stack=None):
        kernel_symbols = symbols(KERNEL)
        found = {}

        def prepare(machine, registers):
            # The first activity to start may be the other one: on to the one wanted.
            while expected_stack is not None and \
                    stack_of(kernel_symbols, registers["esp"]) != expected_stack:
                machine.cont()
                registers = machine.registers()
            found["stack"] = stack_of(kernel_symbols, registers["esp"])
            set_register(machine, ESP, registers["esp"] - depth)

        report = self.crash_after(symbol, prepare)
        self.assertEqual(report["first"], DOUBLE_FAULT)
        self.assertRegex(report["cause"], r"^stack overflow of %s \(" % found["stack"])
        return found["stack"]

    def test_an_activity_deep_in_calls_overflows_stack1(self):
        self.assertEqual(self.lower_stack_pointer("Activity::startup", 3900, "stack1"), "stack1")

    def test_main_flow_deep_in_calls_overflows_the_boot_stack(self):
        self.assertEqual(self.lower_stack_pointer("main", 16000), "boot")

    def test_the_clock_gate_deep_in_calls_overflows_its_stack(self):
        kernel_symbols = symbols(KERNEL)

        def prepare(machine, registers):
            stack = stack_of(kernel_symbols, registers["esp"])
            bottom = kernel_symbols[stack] if stack != "boot" else kernel_symbols["boot_stack"]
            set_register(machine, ESP, bottom + 32)

        report = self.crash_after("Clock::handle", prepare)
        self.assertEqual(report["first"], DOUBLE_FAULT)
        self.assertRegex(report["cause"], r"^stack overflow of (stack0|stack1|boot) \(")

    def test_an_invalid_instruction_planted_at_main(self):
        def prepare(machine, registers):
            machine.write(registers["eip"], b"\x0f\x0b")

        report = self.crash_after("main", prepare)
        self.assertEqual(report["first"], "vector 6 (invalid opcode)")
        self.assertEqual(report["registers"]["EIP"], symbols(KERNEL)["main"])


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: test_faults.py IMAGE SYMBOLIZE KERNEL")
    IMAGE, SYMBOLIZE, KERNEL = sys.argv[1], sys.argv[2], sys.argv[3]
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(CrashReports),
                                loader.loadTestsFromTestCase(ShippedKernel)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
