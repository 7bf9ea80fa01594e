"""Boots the fault scenario image once per row of one table and checks how the machine stops:
halted with interrupts off and staying so (never reset, hung or running on), the blue screen's
first row and the summary below it, and the crash report on the serial port: exactly one, its
first line, the cause, an EIP that is the faulting instruction as the image's symbols give it,
the stack's use as the stack's paint shows it, and a backtrace that tools/symbolize turns into
the functions that ran.

Some rows make a second mistake from outside before or during the first fault (a damaged
object, an instruction planted in the fatal path, a non-maskable interrupt): the first fault
must still be the one reported. The same mistakes are then made in the shipped kernel image
from the debugger, as a new user would, and the first ones in the output test's images
(OUTPUTTEST_IMAGE and OUTPUTTEST-EFI_IMAGE in the environment).

usage: test_faults.py IMAGE SYMBOLIZE KERNEL [CrashReports|SecondFaults|ShippedKernel]
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import time
import unittest

from harness import (KernelStopped, Machine, MachineError, blue_screen_problems,
                     function_ranges, halt_line_problems, signatures, symbols)

IMAGE = None
SYMBOLIZE = None
KERNEL = None
# The output test's images, which the shipped kernel's group faults too.
OUTPUTTEST = os.environ.get("OUTPUTTEST_IMAGE", "build/outputtest")
OUTPUTTEST_EFI = os.environ.get("OUTPUTTEST-EFI_IMAGE", "build/outputtest-efi")
ESP = 4
HLT = 0xF4
UD2 = b"\x0f\x0b"
NULL_WRITE_AT_0 = b"\xa3\x00\x00\x00\x00"  # movl %eax, 0
STI_AND_LOOP = b"\xfb\xeb\xfe"  # sti; jmp .
INTERRUPT_FLAG = 1 << 9
STACK_PAINT = 0xA55AA55A
PANIC_TEXT = "Error : Panic: Illegal Trap/Interrupt!"
PAGE_FAULT_TEXT = "Error : Panic! PageFault at address: "
PURE_VIRTUAL_TEXT = "Error : Pure virtual function called"
# What the report paints where the gate of the first fault failed to paint its own screen.
SECOND_FAULT_TEXT = "Error : Fault while handling a fault"
# What the fatal path paints after a real double fault whose gate returned without painting.
DOUBLE_FAULT_RETURNED_TEXT = "Error : Double fault: its gate returned"
REGISTER_LINES = [
    ["EIP", "CS", "EFLAGS"],
    ["EAX", "EBX", "ECX", "EDX"],
    ["ESI", "EDI", "EBP", "ESP"],
    ["CR0", "CR2", "CR3"],
]
DOUBLE_FAULT = "vector 8 (double fault) error 00000000"
NULL_WRITE = "vector 14 (page fault) error 00000002"
# A row's cause where any cause, or none, will do.
ANY = object()
WHILE_REPORTING = re.compile(r"(vector \d+ \([^)]*\)|halt) at [0-9A-F]{8} while reporting")
LEFT_OUT = re.compile(r"\((\d+) frames left out\)")
KERNEL_CHECK_TEXT = "Error : Kernel check failed"


def parse_report(text):
    """The report's items: 'first' (the vector or halt line), 'during' and 'cause' (or None),
    'registers', 'stack', 'backtrace' (None where that section is missing), 'later' (the lines
    of later faults); raises AssertionError if its form is wrong."""
    lines = text.splitlines()
    later = [line for line in lines if WHILE_REPORTING.fullmatch(line)]
    lines = [line for line in lines if not WHILE_REPORTING.fullmatch(line)]
    assert lines.count("*** crash report ***") == 1, "not one report in %r" % text
    lines = lines[lines.index("*** crash report ***") + 1:]
    assert "end of crash report" in lines, "the report is cut off: %r" % text
    assert lines[-1] == "end of crash report", "more after the report: %r" % text
    lines = lines[:lines.index("end of crash report")]
    report = {"first": lines.pop(0), "during": None, "cause": None, "later": later}
    if lines[0].startswith("during: "):
        report["during"] = lines.pop(0)[len("during: "):]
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
    report["backtrace"] = None
    report["left_out"] = 0
    if lines:
        assert lines.pop(0) == "backtrace:"
        # A chain of frames too long for the report: its newest and its oldest entries, and
        # between them how many are left out.
        gaps = [index for index, line in enumerate(lines) if LEFT_OUT.fullmatch(line)]
        assert len(gaps) <= 1, lines
        if gaps:
            report["left_out"] = int(LEFT_OUT.fullmatch(lines.pop(gaps[0])).group(1))
        assert all(re.fullmatch(r"[0-9A-F]{8}", line) for line in lines), lines
        report["backtrace"] = [int(line, 16) for line in lines]
    return report


def function_named(image, part):
    """The address of the one function whose demangled name, with its parameters, contains
    part (compilers add suffixes to the names of local functions)."""
    found = sorted({address for name, address, size, kind in signatures(image)
                    if size is not None and kind in "tTwW" and part in name})
    assert len(found) == 1, "functions named like %r: %s" % (part, found)
    return found[0]


def plant_ud2(part):
    def prepare(machine):
        machine.write(function_named(machine.image, part), UD2)
    return prepare


# The fatal path's stage (platform/interrupts/fatalPath.h): the word after the entry code's five in
# fatal_path, and its value while the report is written; the report's step at the last fault
# inside the path, its last word.
STAGE_OFFSET = 20
FATAL_REPORT = 2
SECOND_FAULTS_OFFSET = 52


def damage_stage(value):
    def prepare(machine):
        machine.write(machine.address("fatal_path") + STAGE_OFFSET, value.to_bytes(4, "little"))
    return prepare


def plant_int48(part):
    def prepare(machine):
        machine.write(function_named(machine.image, part), b"\xcd\x30")
    return prepare


def zero_gate_table(machine):
    machine.write("InterruptGuardian::vectorTable", bytes(64 * 4))


def nmi_during_report(machine):
    """Stops inside the report's backtrace, sends a non-maskable interrupt, and lets it go on."""
    machine.break_at(function_named(machine.image, "writeBacktrace"))
    machine.cont()
    machine.clear_break(function_named(machine.image, "writeBacktrace"))
    machine.qmp.hmp("nmi")


def nmi_while_waiting(machine):
    """A non-maskable interrupt in normal operation, while main waits."""
    machine.run_to("waitForever")
    machine.clear_break("waitForever")
    machine.qmp.hmp("nmi")


def processor_state(machine):
    """The monitor's view of the processor's registers, as text."""
    return machine.qmp.hmp("info registers")


def loaded_table(machine, name):
    """The base of the descriptor table the processor has loaded ("IDT" or "GDT")."""
    return int(re.search(r"%s=\s*([0-9a-f]+)" % name, processor_state(machine)).group(1), 16)


def vector_entry(machine, vector):
    """The first instruction the processor runs for vector, read from the tables it has loaded:
    the handler of an interrupt or trap gate, or the saved EIP of the task state that a task
    gate names (the task's first instruction, before the task has run)."""
    gate = machine.read(loaded_table(machine, "IDT") + 8 * vector, 8)
    if gate[5] & 0x1F == 0x05:
        selector = (gate[2] | gate[3] << 8) & ~7
        descriptor = machine.read(loaded_table(machine, "GDT") + selector, 8)
        base = descriptor[2] | descriptor[3] << 8 | descriptor[4] << 16 | descriptor[7] << 24
        return machine.read_word(base + 0x20)
    return gate[0] | gate[1] << 8 | gate[6] << 16 | gate[7] << 24


def nmi_at_entry_of(vector):
    """Stops where the processor enters for vector, before the entry code has done anything (for
    an exception: between the fault and the fatal path's own stack; for a double fault: at the
    double-fault task's first instruction), and sends a non-maskable interrupt there."""
    def during(machine):
        machine.run_to("main")
        machine.clear_break("main")
        entry = vector_entry(machine, vector)
        machine.run_to(entry)
        machine.clear_break(entry)
        machine.qmp.hmp("nmi")
    return during


def nmi_at_fatal_entry(machine):
    """Stops at the fatal path's C++ entry, its frame built on the fatal stack but nothing
    recorded yet, and sends a non-maskable interrupt there."""
    machine.run_to("fatal_entry")
    machine.clear_break("fatal_entry")
    machine.qmp.hmp("nmi")


def stack_holding(machine, address):
    """The (bottom, top) of the stack of the image's table of stacks that holds address."""
    start, end = machine.address("__stack_table_start"), machine.address("__stack_table_end")
    table = machine.read(start, end - start)
    for offset in range(0, len(table), 12):
        bottom, size = (int.from_bytes(table[offset + i:offset + i + 4], "little") for i in (4, 8))
        if bottom <= address < bottom + size:
            return bottom, bottom + size
    raise AssertionError("no stack holds %#x" % address)


def overflow_in_the_double_fault_gate(machine):
    """Stops in the gate of a double fault, moves its stack pointer to the bottom of the stack it
    runs on, so that its first push lands in the guard page below: a double fault inside the
    double fault's own handling."""
    machine.run_to("PanicGate::handle")
    machine.clear_break("PanicGate::handle")
    machine.set_register("esp", stack_holding(machine, machine.registers()["esp"])[0])


def unmapped_stack_at_double_fault_entry(machine):
    """Stops where the double-fault task enters the fatal path's C++ part, before it has
    recorded the double fault, and moves its stack pointer into page 0: its first push faults,
    and that fault's frame cannot be pushed either, a double fault inside the double-fault
    task."""
    machine.run_to("fatal_double_fault")
    machine.clear_break("fatal_double_fault")
    machine.set_register("esp", 0x10)


def later_double_fault_in(function):
    """A row's extra check: its one later fault is a double fault in function, the double-fault
    task's own, whose registers the switch to the last-resort task saved (not those of the flow
    that the first double fault interrupted)."""
    def check(test, report):
        line = re.fullmatch(r"vector 8 \(double fault\) at ([0-9A-F]{8}) while reporting",
                            report["later"][0])
        test.assertIsNotNone(line, report["later"])
        eip = int(line.group(1), 16)
        test.assertTrue(any(start <= eip < end for start, end in test.functions[function]),
                        "the later double fault at %08X is not in %s" % (eip, function))
    return check


def damage_second_faults(value):
    """What the fatal path keeps of the last fault inside it damaged before the first fault, and
    an invalid instruction planted in the blue screen, so that the path has a second fault."""
    plant = plant_ud2("CgaChannel::blueScreen(int")

    def prepare(machine):
        machine.write(machine.address("fatal_path") + SECOND_FAULTS_OFFSET,
                      (value % 2**32).to_bytes(4, "little"))
        plant(machine)
    return prepare


# The scenario image's ReturningGate::handle(), a function of an anonymous namespace.
RETURNING_GATE = "_ZN12_GLOBAL__N_113ReturningGate6handleEv"


def gate_returns_once(machine):
    """Lets the scenario's returning gate run once and keeps a breakpoint on it: a second entry
    (the flow running the faulting instruction again) stops the machine instead of halting it."""
    machine.run_to(RETURNING_GATE)


def stack_into_the_page_directory(machine):
    """Moves the recursion's stack pointer to the top of the page directory, the frame's return
    address and argument copied along, so that its frames run down over the directory's entries."""
    machine.run_to("recurseForever")
    machine.clear_break("recurseForever")
    directory = int(re.search(r"CR3=([0-9a-f]+)", processor_state(machine)).group(1), 16) & ~0xFFF
    esp = machine.registers()["esp"]
    top = directory + 4096 - 16
    machine.write(top, machine.read(esp, 16))
    machine.set_register("esp", top)


def fault_in_the_page_directory(case, report):
    case.assertEqual(report["registers"]["CR2"] // 4096, report["registers"]["CR3"] // 4096,
                     "CR2 in the page directory")


def halts_again_at(machine, eip, bound=10):
    """Lets the machine run until its processor waits in hlt at eip again, which is the only
    place it may go (QEMU takes an interrupt sent while the machine was stopped only once it
    runs, so its first halted state may still be the old one); False after the bound. The
    machine is stopped again either way."""
    machine.resume()
    deadline = time.monotonic() + bound
    try:
        while time.monotonic() < deadline:
            state = machine.qmp.hmp("info registers")
            match = re.search(r"EIP=([0-9a-f]{8})", state)
            if "HLT=1" in state and match and int(match.group(1), 16) == eip:
                # Once more a little later: the interrupt may not have been taken yet.
                time.sleep(0.05)
                state = machine.qmp.hmp("info registers")
                if "HLT=1" in state and "EIP=%08x" % eip in state:
                    return True
            time.sleep(0.01)
        return False
    finally:
        machine.pause()


def stack_use(machine, line):
    """The bytes of the stack named in the report's stack line that no longer hold the paint."""
    match = re.fullmatch(r"stack: \w+ ([0-9A-F]{8})-([0-9A-F]{8}) used \d+ of \d+ bytes", line)
    if not match:
        return None
    return painted_use(machine, int(match.group(1), 16), int(match.group(2), 16))


def fatal_stacks_use(machine):
    """{name: (bytes used, size)} of the fatal path's own stacks, from their table entries."""
    use = {}
    for name in ("fatalStack", "doubleFaultStack"):
        entry = machine.read(machine.address(name + "Definition"), 12)
        bottom, size = (int.from_bytes(entry[i:i + 4], "little") for i in (4, 8))
        use[name] = (painted_use(machine, bottom, bottom + size), size)
    return use


def painted_use(machine, bottom, top):
    memory = machine.read(bottom, top - bottom)
    for offset in range(0, len(memory), 4):
        if int.from_bytes(memory[offset:offset + 4], "little") != STACK_PAINT:
            return top - bottom - offset
    return 0


class Row:
    """One way to fault. scenario: the image's command line; prepare(machine): a mistake made
    from outside at main (None: none); during(machine): something done after main until the
    halt (None: just run); screen: the first row's text (a function of the symbols where it
    holds an address; a tuple of texts: any one of them); summary: the regular expressions for
    the summary rows; first, cause: the report's first line (a compiled regular expression:
    one of the lines it matches) and cause (a regular expression; None: no cause line; ANY: any
    or none); where: the EIP, as '=symbol' for an exact address or a function that must contain
    it; later: how many 'while reporting' lines (None: any); backtrace: False where that section
    must be missing; stack: False where no stack holds ESP; fatal_stacks: False where the row
    runs one of the fatal path's own stacks over on purpose; extra(case, report): further
    checks of the parsed report; debug: what the debug console must hold before the halt's line."""

    def __init__(self, scenario, screen, first, cause, where, prepare=None, during=None,
                 summary=(), later=0, backtrace=True, during_line=None, serial=True,
                 short=False, stack=True, fatal_stacks=True, extra=None, debug=""):
        self.scenario, self.screen, self.first, self.cause, self.where = \
            scenario, screen, first, cause, where
        self.prepare, self.during, self.summary, self.later = prepare, during, summary, later
        self.backtrace, self.during_line, self.serial = backtrace, during_line, serial
        # The report's own analysis or sections keep faulting: only the short report is left.
        self.short = short
        self.stack, self.fatal_stacks, self.extra = stack, fatal_stacks, extra
        self.debug = debug


# Where the summary says the fault happened: the address, and the function from the image's
# own table of symbols with the offset into it.
def place(function):
    return r"at [0-9A-F]{8} in %s\+0x[0-9A-F]+" % re.escape(function)


# The source file and line of that place, from the same table.
def source(path):
    return r"source: %s:\d+" % re.escape(path)


SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# The source row of the first line of path (in the checkout) that holds text.
def source_line(path, text):
    with open(os.path.join(SOURCE_ROOT, path)) as source_file:
        number = next(index for index, line in enumerate(source_file, 1) if text in line)
    return r"source: %s:%d$" % (re.escape(path), number)


# The reasons of a misused exit(), and where such a halt is: the check that found it.
EXIT_RETURNED = "exit() returned: an override of exit() must end in Activity::exit()"
EXIT_OF_ANOTHER = "exit() called on another activity's object: an activity ends itself"
EXIT_OF_MAIN = "exit() called by main's activity: main's flow ends by returning"
FINISHED_MADE_READY = "finished activity made ready"


def check_source(path, reason):
    """The source row of a failed kernel check: the file (relative to the source tree) and the
    line where the check with that reason is made, not the run-time's line that halts."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", path)) as text:
        number = next(index + 1 for index, line in enumerate(text) if '"%s"' % reason in line)
    return re.escape("source: %s:%d" % (path, number))


def halt_place(function):
    """Where a failed kernel check halts: the check's own function, or the one that called it,
    where the compiler inlined it."""
    return ("kernelCheckFailed", function)
def constructor_place(name):
    """The place of a fault in the constructor of the class name, with its parameter list
    whole: its own function with the offset, where the compiler inlined it into the image's
    static constructors that function too (cut, where the row is too short for it), or that
    left out."""
    return (r"at [0-9A-F]{8} in %s[^,]*\)((, inlined into \S+)?\+0x[0-9A-F]+)?"
            % re.escape("%s::%s(" % (name, name)))


def in_constructor(name):
    """An EIP in the constructor of the class name, or in the image's static constructors,
    where the compiler inlined it there (GCC names them _GLOBAL__sub_I_..., clang also
    "global constructors keyed to ...")."""
    def check(symbols, eip):
        return any(start <= eip < end for function, ranges in function_ranges(IMAGE).items()
                   if function == "%s::%s" % (name, name)
                   or function.startswith(("_GLOBAL__", "global constructors keyed to"))
                   for start, end in ranges)
    return check


def in_function_named(part):
    """An EIP in a function whose demangled name with its parameters contains part."""
    def check(symbols, eip):
        return any(address <= eip < address + size
                   for name, address, size, kind in signatures(IMAGE)
                   if size is not None and kind in "tTwW" and part in name)
    return check


SCENARIOS = "tests/faults/FaultsMain.cc"
TRIGGERS = "tests/faults/faultTriggers.S"
RUNTIME = "platform/boot/runtime.cc"
OVERFLOW_SUMMARY = [r"double fault \(vector 8\)", r"stack overflow of \w+ \(.*\)",
                    place("recurseForever(unsigned int)"), source(SCENARIOS)]
NULL_WRITE_SUMMARY = [r"page fault \(vector 14\)", r"null pointer at 00000004",
                      place("fault_null_write"), source(TRIGGERS)]
# A gate that waits: named at the block, whether an activity ran or none did.
BLOCK_IN_CLOCK = "block called in the gate of vector 32 (WaitingClock)"
BLOCK_IN_CLOCK_REASON = "halt: block called in a gate (WaitingClock)"
BLOCK_IN_CLOCK_SUMMARY = [re.escape(BLOCK_IN_CLOCK_REASON) + ", in the gate of vector 32", "",
                          place("BlockingCheck::refuseInGate()"), source("interrupts/BlockingCheck.cc")]

ROWS = {
    # Single faults.
    "overflow-stack0": Row("overflow-stack0", PANIC_TEXT, DOUBLE_FAULT,
                           r"stack overflow of stack0 \(", "recurseForever",
                           summary=OVERFLOW_SUMMARY),
    "overflow-stack1": Row("overflow-stack1", PANIC_TEXT, DOUBLE_FAULT,
                           r"stack overflow of stack1 \(", "recurseForever"),
    "overflow-small": Row("overflow-small", PANIC_TEXT, DOUBLE_FAULT,
                          r"stack overflow of smallStack \([0-9A-F]{8}-[0-9A-F]{8}\)",
                          "recurseForever"),
    "overflow-main": Row("overflow-main", PANIC_TEXT, DOUBLE_FAULT,
                         r"stack overflow of boot \(", "recurseForever"),
    # The gate's recursion overflows the stack of the flow it interrupted: the report names
    # that stack and the gate.
    "overflow-gate": Row("overflow-gate", PANIC_TEXT, DOUBLE_FAULT,
                         r"stack overflow of boot \(", "recurseForever",
                         during_line="vector 48 (software interrupt)",
                         summary=[r"double fault \(vector 8\), in the gate of vector 48",
                                  r"stack overflow of boot \(.*\)",
                                  place("recurseForever(unsigned int)"), source(SCENARIOS)]),
    # A gate's null write at its first instruction, before the gate has a frame: its return
    # address, on top of the stack, names the gate all the same.
    "null-write-gate": Row("null-write-gate", PAGE_FAULT_TEXT + "0x00000000",
                           NULL_WRITE, "null pointer at 00000000",
                           # By its raw name: demangled, it begins with "(".
                           lambda symbols, eip:
                           0 <= eip - symbols["_ZN12_GLOBAL__N_115NullWritingGate6handleEv"] < 32,
                           during_line="vector 48 (software interrupt)",
                           summary=[r"page fault \(vector 14\), in the gate of vector 48",
                                    r"null pointer at 00000000",
                                    place("(anonymous namespace)::NullWritingGate::handle()"),
                                    source(SCENARIOS)]),
    "null-read": Row("null-read", PAGE_FAULT_TEXT + "0x00000000",
                     "vector 14 (page fault) error 00000000", "null pointer at 00000000",
                     "=fault_null_read_access"),
    "null-write": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                      "null pointer at 00000004", "=fault_null_write_access",
                      summary=NULL_WRITE_SUMMARY),
    "code-write": Row("code-write", lambda s: PAGE_FAULT_TEXT + "0x%08X" % s["fault_invalid_opcode"],
                      "vector 14 (page fault) error 00000003",
                      lambda s: "write to read-only memory at %08X" % s["fault_invalid_opcode"],
                      "=fault_code_write_access"),
    "rodata-write": Row("rodata-write", lambda s: PAGE_FAULT_TEXT + "0x%08X" % s["readOnlyWord"],
                        "vector 14 (page fault) error 00000003",
                        lambda s: "write to read-only memory at %08X" % s["readOnlyWord"], "main"),
    "invalid-opcode": Row("invalid-opcode", PANIC_TEXT, "vector 6 (invalid opcode)", None,
                          "=fault_invalid_opcode_ud2",
                          summary=[r"invalid opcode \(vector 6\)", "", place("fault_invalid_opcode"),
                                   source(TRIGGERS)]),
    "protection-fault": Row("protection-fault", PANIC_TEXT,
                            "vector 13 (general protection) error 00000048", None,
                            "=fault_protection_load"),
    "int8": Row("int8", PANIC_TEXT, "vector 8 (double fault) raised by software", None,
                "=fault_int8_return"),
    "int14": Row("int14", PAGE_FAULT_TEXT + "0x00000000", "vector 14 (page fault) raised by software",
                 None, "=fault_int14_return"),
    # The summary names the `int` itself, not the instruction behind it that EIP gives.
    "int50": Row("int50", PANIC_TEXT, "vector 50 (software interrupt)", None,
                 "=fault_int50_return",
                 summary=[r"software interrupt \(vector 50\)", "", place("fault_int50"),
                          source_line(TRIGGERS, "    int $50")]),
    # A student's own blue screen and CPU::halt() as a function's last call: its return address
    # may lie behind the function's code, and the summary still names the function that called.
    "halt-at-end": Row("halt-at-end", "Error : queue broken",
                       "halt: the kernel stopped for good", None,
                       lambda symbols, eip: 0 < eip - symbols["haltAtTheEnd"] <= 64,
                       summary=[r"halt: the kernel stopped$", "", place("haltAtTheEnd()")]),
    "bad-frame-pointer": Row("bad-frame-pointer", PANIC_TEXT, "vector 6 (invalid opcode)", None,
                             "=fault_bad_frame_ud2"),
    "pure-virtual": Row("pure-virtual", PURE_VIRTUAL_TEXT, "halt: pure virtual function called",
                        None, "__cxa_pure_virtual",
                        summary=[r"halt: pure virtual function called", "", place("__cxa_pure_virtual"),
                                 source(RUNTIME)]),
    "guard-read": Row("guard-read", lambda s: PAGE_FAULT_TEXT + "0x%08X" % (s["stack0GuardPage"] + 100),
                      "vector 14 (page fault) error 00000000",
                      lambda s: r"access to the guard page of stack0 \(%08X-%08X\) at %08X"
                      % (s["stack0"], s["stack0"] + 4096, s["stack0GuardPage"] + 100), "main"),
    "wait-in-gate": Row("wait-in-gate", "Error : " + BLOCK_IN_CLOCK, BLOCK_IN_CLOCK_REASON, None,
                        "BlockingCheck::refuseInGate",
                        during_line="vector 32 (interrupt request line 0)",
                        summary=BLOCK_IN_CLOCK_SUMMARY, debug=BLOCK_IN_CLOCK + "\n"),
    "wait-in-gate-idle": Row("wait-in-gate-idle", "Error : " + BLOCK_IN_CLOCK,
                             BLOCK_IN_CLOCK_REASON, None, "BlockingCheck::refuseInGate",
                             during_line="vector 32 (interrupt request line 0)",
                             summary=BLOCK_IN_CLOCK_SUMMARY, debug=BLOCK_IN_CLOCK + "\n"),
    # A global's constructor faults before main, whatever the order of the units'
    # constructors: the gates of interrupts/ exist by then.
    "constructor-null-write": Row("constructor-null-write", PAGE_FAULT_TEXT + "0x00000004",
                                  NULL_WRITE, "null pointer at 00000004",
                                  "=fault_null_write_access", summary=NULL_WRITE_SUMMARY),
    # The same before the screen's channel and the stream on it are constructed, in a global
    # above them or in a unit whose constructors run first: still the gate's own blue screen,
    # the summary naming the constructor where the fault lies in its code.
    "constructor-before-screen": Row("constructor-before-screen", PAGE_FAULT_TEXT + "0x00000004",
                                     NULL_WRITE, "null pointer at 00000004",
                                     "=fault_null_write_access", summary=NULL_WRITE_SUMMARY),
    "constructor-ud2-before-screen": Row("constructor-ud2-before-screen", PANIC_TEXT,
                                         "vector 6 (invalid opcode)", None,
                                         in_constructor("InvalidGlobal"),
                                         summary=[r"invalid opcode \(vector 6\)", "",
                                                  constructor_place("InvalidGlobal"),
                                                  source(SCENARIOS)]),
    "constructor-in-own-unit": Row("constructor-in-own-unit", PAGE_FAULT_TEXT + "0x00000000",
                                   "vector 14 (page fault) error 00000002",
                                   "null pointer at 00000000", in_constructor("EarlyGlobal"),
                                   summary=[r"page fault \(vector 14\)", r"null pointer at 00000000",
                                            constructor_place("EarlyGlobal"),
                                            source("tests/faults/earlyGlobal.cc")]),
    # exit() misused: an override that returns, exit() on another activity's object, and by
    # main's own activity, whose flow must return from main instead.
    "exit-returns": Row("exit-returns", KERNEL_CHECK_TEXT, "halt: " + EXIT_RETURNED, None,
                        halt_place("Activity::startup"),
                        summary=[r"halt: " + re.escape(EXIT_RETURNED), "", ".*",
                                 check_source("thread/Activity.cc", EXIT_RETURNED)]),
    "exit-of-another": Row("exit-of-another", KERNEL_CHECK_TEXT, "halt: " + EXIT_OF_ANOTHER,
                           None, halt_place("Activity::exit"),
                           summary=[r"halt: " + re.escape(EXIT_OF_ANOTHER), "", ".*",
                                    check_source("thread/Activity.cc", EXIT_OF_ANOTHER)]),
    "exit-of-main": Row("exit-of-main", KERNEL_CHECK_TEXT, "halt: " + EXIT_OF_MAIN, None,
                        halt_place("Activity::exit"),
                        summary=[r"halt: " + re.escape(EXIT_OF_MAIN), "", ".*",
                                 check_source("thread/Activity.cc", EXIT_OF_MAIN)]),
    # A function whose name is too long for the place row: named without its parameters and
    # the namespaces, not cut at the screen's edge.
    "long-name": Row("long-name", PAGE_FAULT_TEXT + "0x00000000",
                     "vector 14 (page fault) error 00000002", "null pointer at 00000000",
                     in_function_named("LongNamedPrinter::printEveryLine"),
                     summary=[r"page fault \(vector 14\)", r"null pointer at 00000000",
                              r"at [0-9A-F]{8} in LongNamedPrinter::printEveryLine\+0x[0-9A-F]+",
                              source(SCENARIOS)]),
    # A jump into data: the place is named as data, with no source line of code.
    "execute-bss": Row("execute-bss", PANIC_TEXT, "vector 6 (invalid opcode)", None, "=bssCode",
                       summary=[r"invalid opcode \(vector 6\)", "",
                                r"executing data at [0-9A-F]{8} \(bss\)", ""]),
    "execute-data": Row("execute-data", PANIC_TEXT, "vector 6 (invalid opcode)", None,
                        "=dataCode", summary=[r"invalid opcode \(vector 6\)", "",
                                              r"executing data at [0-9A-F]{8} \(data\)", ""]),
    "execute-stack": Row("execute-stack", PANIC_TEXT, "vector 6 (invalid opcode)", None,
                         lambda s, eip: s["boot_stack"] <= eip < s["boot_stack_top"],
                         summary=[r"invalid opcode \(vector 6\)", "",
                                  r"executing data at [0-9A-F]{8} \(on the stack boot\)", ""]),
    # A call through a null pointer to a function: no data of the image, nor code.
    "execute-null": Row("execute-null", PAGE_FAULT_TEXT + "0x00000000",
                        "vector 14 (page fault) error 00000000", "null pointer at 00000000",
                        lambda s, eip: eip == 0,
                        summary=[r"page fault \(vector 14\)", r"null pointer at 00000000",
                                 r"at 00000000", ""]),
    # A double fault is an abort: a gate for vector 8 that returns must not send the flow back
    # to the instruction that overflowed.
    "overflow-returning-gate": Row("overflow-returning", DOUBLE_FAULT_RETURNED_TEXT,
                                   DOUBLE_FAULT, r"stack overflow of stack0 \(", "recurseForever",
                                   during=gate_returns_once, summary=OVERFLOW_SUMMARY, later=None),
    # Room for the processor's frame, not for the entry code's pushes: still the null write.
    "null-write-40-bytes-left": Row("null-write-40",
                                    (PAGE_FAULT_TEXT + "0x00000004", SECOND_FAULT_TEXT),
                                    NULL_WRITE, "null pointer at 00000004",
                                    "=fault_null_write_access", summary=NULL_WRITE_SUMMARY,
                                    later=None),
    # A stack run into the page directory must fault on its first write there, before it
    # overwrites the kernel's own mapping.
    "stack-into-page-directory": Row("overflow-main", (PANIC_TEXT, SECOND_FAULT_TEXT),
                                     re.compile(r"vector 8 \(double fault\) error 00000000|"
                                                r"vector 14 \(page fault\) error 00000003"),
                                     ANY, "recurseForever", during=stack_into_the_page_directory,
                                     summary=[r"double fault \(vector 8\)|"
                                              r"page fault \(vector 14\)", ".*",
                                              place("recurseForever(unsigned int)"),
                                              source(SCENARIOS)],
                                     later=None, stack=False, extra=fault_in_the_page_directory),
}

# A mistake on top of a mistake (null-write again, for comparison).
SECOND_ROWS = {
    "null-write": ROWS["null-write"],
    "screen-null": Row("screen-null", SECOND_FAULT_TEXT, NULL_WRITE, "null pointer at 00000004",
                       "=fault_null_write_access", summary=NULL_WRITE_SUMMARY, later=1),
    "null-write-deep": Row("null-write-deep", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                           "null pointer at 00000004", "=fault_null_write_access",
                           summary=NULL_WRITE_SUMMARY),
    "big-frame": Row("big-frame", PANIC_TEXT, DOUBLE_FAULT, r"stack overflow of stack1 \(",
                     "useBigFrame"),
    "pure-virtual-gate": Row("pure-virtual-gate", PURE_VIRTUAL_TEXT,
                             "halt: pure virtual function called", None, "__cxa_pure_virtual",
                             during_line="vector 48 (software interrupt)",
                             summary=[r"halt: pure virtual function called, in the gate of "
                                      r"vector 48", "", place("__cxa_pure_virtual"),
                                      source(RUNTIME)]),
    "ud2-in-blue-screen": Row("null-write", SECOND_FAULT_TEXT, NULL_WRITE,
                              "null pointer at 00000004", "=fault_null_write_access",
                              prepare=plant_ud2("CgaChannel::blueScreen(int"),
                              summary=NULL_WRITE_SUMMARY, later=1),
    "ud2-in-report": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                         "null pointer at 00000004", "=fault_null_write_access",
                         prepare=plant_ud2("writeBacktrace"), later=1, backtrace=False),
    "int48-in-report": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                           "null pointer at 00000004", "=fault_null_write_access",
                           prepare=plant_int48("writeBacktrace"), later=1, backtrace=False),
    "ud2-at-report-entry": Row("null-write", SECOND_FAULT_TEXT, NULL_WRITE,
                               "null pointer at 00000004", "=fault_null_write_access",
                               prepare=plant_ud2("CrashReport::write()"), later=1),
    "fatal-state-damaged-to-halt": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                                       "null pointer at 00000004", "=fault_null_write_access",
                                       prepare=damage_stage(FATAL_REPORT),
                                       summary=NULL_WRITE_SUMMARY),
    "ud2-in-every-section": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", "14", None,
                                "=fault_null_write_access", prepare=plant_ud2("runStep"),
                                short=True, summary=None),
    "ud2-in-the-analysis": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", "14", None,
                               "=fault_null_write_access", prepare=plant_ud2("fromFrame"),
                               short=True, summary=None),
    "zeroed-gate-table": Row("null-write", SECOND_FAULT_TEXT, NULL_WRITE,
                             "null pointer at 00000004", "=fault_null_write_access",
                             prepare=zero_gate_table, later=1),
    "damaged-fatal-state": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                               "null pointer at 00000004", "=fault_null_write_access",
                               prepare=damage_stage(0x12345678)),
    "nmi-during-report": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                             "null pointer at 00000004", "=fault_null_write_access",
                             during=nmi_during_report),
    "nmi-in-normal-operation": Row("wait", PANIC_TEXT, "vector 2 (non-maskable interrupt)", None,
                                   "waitForever", during=nmi_while_waiting,
                                   summary=[r"non-maskable interrupt \(vector 2\)", "",
                                            place("waitForever()"), source(SCENARIOS)]),
    "no-serial-port": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", None, None, None,
                          summary=NULL_WRITE_SUMMARY, serial=False),
    # Non-maskable interrupts where the processor enters for the first fault: the first fault
    # is still the one reported.
    "nmi-at-page-fault-entry": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                                   "null pointer at 00000004", "=fault_null_write_access",
                                   during=nmi_at_entry_of(14), summary=NULL_WRITE_SUMMARY),
    "nmi-at-fatal-entry": Row("null-write", PAGE_FAULT_TEXT + "0x00000004", NULL_WRITE,
                              "null pointer at 00000004", "=fault_null_write_access",
                              during=nmi_at_fatal_entry, summary=NULL_WRITE_SUMMARY),
    "nmi-at-double-fault-task": Row("overflow-stack0", PANIC_TEXT, DOUBLE_FAULT,
                                    r"stack overflow of stack0 \(", "recurseForever",
                                    during=nmi_at_entry_of(8), summary=OVERFLOW_SUMMARY),
    # The stack the double fault is handled on overflows too.
    "double-fault-in-double-fault": Row("overflow-stack0", (PANIC_TEXT, SECOND_FAULT_TEXT),
                                        DOUBLE_FAULT, r"stack overflow of stack0 \(",
                                        "recurseForever", during=overflow_in_the_double_fault_gate,
                                        summary=OVERFLOW_SUMMARY, later=None, fatal_stacks=False),
    # Faults inside the double-fault task before it has recorded the double fault: the double
    # fault is still the first fault reported, the other one named after it.
    "double-fault-before-it-is-recorded": Row("overflow-stack0", SECOND_FAULT_TEXT, DOUBLE_FAULT,
                                              r"stack overflow of stack0 \(", "recurseForever",
                                              during=unmapped_stack_at_double_fault_entry,
                                              summary=OVERFLOW_SUMMARY, later=1,
                                              fatal_stacks=False,
                                              extra=later_double_fault_in("fatal_double_fault")),
    "ud2-in-double-fault-task": Row("overflow-stack0", SECOND_FAULT_TEXT, DOUBLE_FAULT,
                                    r"stack overflow of stack0 \(", "recurseForever",
                                    prepare=plant_ud2("fatal_double_fault"),
                                    summary=OVERFLOW_SUMMARY, later=1),
    # What the path keeps of the last fault inside it damaged before the first fault: the path
    # sets it from the first fault on.
    "second-fault-count-damaged-high": Row("null-write", SECOND_FAULT_TEXT, NULL_WRITE,
                                           "null pointer at 00000004", "=fault_null_write_access",
                                           prepare=damage_second_faults(12),
                                           summary=NULL_WRITE_SUMMARY, later=1),
    "second-fault-count-damaged-negative": Row("null-write", SECOND_FAULT_TEXT, NULL_WRITE,
                                               "null pointer at 00000004",
                                               "=fault_null_write_access",
                                               prepare=damage_second_faults(-1),
                                               summary=NULL_WRITE_SUMMARY, later=1),
}

# Rows that the fatal path does not pass yet, each with how it fails today. Such a row must
# fail: one that passes while listed here fails the test, so that it leaves the list as soon as
# the path handles it.
NOT_YET = {}


def crash(row, screen_text):
    """Boots the row's scenario until it halts; returns (problems, report text, halted eip,
    the stack's use as its paint shows it, or None)."""
    with Machine(IMAGE, append="scenario=" + row.scenario, timeout=30, serial=row.serial,
                 name="faults-" + row.scenario) as machine:
        if row.prepare is not None:
            machine.run_to("main")
            machine.clear_break("main")
            row.prepare(machine)
        if row.during is not None:
            row.during(machine)
        registers = machine.wait_halted()
        screen = machine.screen()
        texts = screen_text if isinstance(screen_text, tuple) else (screen_text,)
        problems = min((blue_screen_problems(screen, text, summary=row.summary, serial=row.serial)
                        for text in texts),
                       key=len)
        eip = registers["eip"]
        if machine.read(eip - 1, 1)[0] != HLT:
            problems.append("halted at %#x, not behind a hlt" % eip)
        if registers["eflags"] & INTERRUPT_FLAG:
            problems.append("halted with interrupts on")
        text = machine.serial_output() if row.serial else ""
        use = None
        stack_line = re.search(r"^stack: .*$", text, re.M)
        if stack_line:
            use = stack_use(machine, stack_line.group(0))
        fatal_use = fatal_stacks_use(machine) if row.fatal_stacks else {}
        # A non-maskable interrupt after the halt changes nothing: the processor halts again.
        machine.qmp.hmp("nmi")
        if not halts_again_at(machine, eip):
            problems.append("moved on after the halt, from %#x to %#x"
                            % (eip, machine.registers()["eip"]))
        if machine.screen().memory != screen.memory:
            problems.append("the screen changed after the halt")
        if row.serial and machine.serial_output() != text:
            problems.append("wrote more after the halt: %r" % machine.serial_output()[len(text):])
        debug = machine.debug_output()
        if not debug.startswith(row.debug):
            problems.append("the debug console holds %r, not %r first" % (debug, row.debug))
        problems += halt_line_problems(debug[len(row.debug):], text)
        if problems:
            problems.append("\n" + screen.render())
        return problems, text, eip, use, fatal_use


def expect_failure(case, name, check):
    """Runs check, a row of NOT_YET, which must fail; says how it failed."""
    try:
        check()
    except AssertionError as error:
        print("%s fails as expected (%s): %s" % (name, NOT_YET[name],
                                                 str(error).strip().splitlines()[0][:200]))
        return
    case.fail("%s passes now: take it out of NOT_YET" % name)


def source_line(name, after, containing=None):
    """'tests/faults/NAME:LINE' for the first line after the first one that contains after (and
    that contains containing, if given) in that file of this folder."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name)) as source:
        lines = source.read().splitlines()
    start = next(index for index, line in enumerate(lines) if after in line) + 1
    found = next(index for index in range(start, len(lines))
                 if containing is None or containing in lines[index])
    return "tests/faults/%s:%d" % (name, found + 1)


# Where the backtraces of page faults must point, as source_line's arguments: the faulting
# instruction (the one after its label) and the call in the scenario that led there.
SYMBOLIZED_LINES = {
    "null-read": (("faultTriggers.S", "fault_null_read_access:"),
                  ("FaultsMain.cc", '"null-read")', "fault_null_read();")),
    "null-write": (("faultTriggers.S", "fault_null_write_access:"),
                   ("FaultsMain.cc", '"null-write")', "fault_null_write();")),
    "code-write": (("faultTriggers.S", "fault_code_write_access:"),
                   ("FaultsMain.cc", '"code-write")', "fault_code_write();")),
    # A call that ends its function's body: the return address lies at the next line's code.
    "null-write-deep": (("faultTriggers.S", "fault_null_write_access:"),
                        ("faultTriggers.S", "fault_null_write_with_stack_left:",
                         "call fault_null_write")),
}


# Below where each overflow row's recursion began, as the symbolized backtrace names it: the
# start of the activity, the start-up that called main, the entry code of the gate (the
# recursing bodies themselves may be one function to the linker, or inlined).
RECURSION_BEGAN = {
    "overflow-stack0": r"<Activity::startup",
    "overflow-stack1": r"<Activity::startup",
    "overflow-small": r"<Activity::startup",
    "overflow-main": r"<startKernel",
    "overflow-gate": r"<interrupt_common",
}


def symbolized(report):
    # This test's own interpreter: the one in PATH may be a version manager's slow shim.
    return subprocess.run([sys.executable, SYMBOLIZE, IMAGE], input=report, check=True,
                          capture_output=True, text=True).stdout


class CrashReports(unittest.TestCase):
    """The rows of ROWS, or of SECOND_ROWS when the test is run for those."""

    rows = ROWS

    @classmethod
    def setUpClass(cls):
        cls.symbols = symbols(IMAGE)
        cls.functions = function_ranges(IMAGE)
        started = time.monotonic()

        def run(name):
            row = cls.rows[name]
            text = row.screen(cls.symbols) if callable(row.screen) else row.screen
            try:
                return crash(row, text)
            except Exception as error:  # reported by the row's own subtest
                return (["%s: %s" % (type(error).__name__, error)], "", 0, None, {})

        # Two machines at a time: the test machines have two cores, shared with others.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            cls.results = dict(zip(cls.rows, pool.map(run, cls.rows)))
        print("%d rows in %.1f s" % (len(cls.rows), time.monotonic() - started))

    def check(self, name):
        if name not in self.results:
            self.skipTest("%s is a row of the other group" % name)
        row = self.rows[name]
        problems, text, _, use, _ = self.results[name]
        self.assertEqual(problems, [], "serial port: %r" % text)
        if row.first is None:
            return None, text
        if row.short:
            self.assertRegex(text, r"while reporting\n\n\*\*\* crash report \*\*\*\nvector %s\n"
                             r"EIP=%08X\nthe rest is missing: the report's own code faults\n"
                             r"end of crash report\n$" % (row.first, self.symbols[row.where[1:]]))
            return None, text
        report = parse_report(text)
        if isinstance(row.first, re.Pattern):
            self.assertIsNotNone(row.first.fullmatch(report["first"]), text)
        else:
            self.assertEqual(report["first"], row.first)
        self.assertEqual(report["during"], row.during_line)
        cause = row.cause(self.symbols) if callable(row.cause) else row.cause
        if cause is ANY:
            pass
        elif cause is None:
            self.assertIsNone(report["cause"])
        else:
            self.assertIsNotNone(report["cause"], text)
            self.assertRegex(report["cause"], "^" + cause)
        eip = report["registers"]["EIP"]
        if callable(row.where):
            self.assertTrue(row.where(self.symbols, eip), "EIP %08X" % eip)
        elif isinstance(row.where, tuple):
            self.assertTrue(any(start <= eip < end for function in row.where
                                for start, end in self.functions.get(function, [])),
                            "EIP %08X is in none of %s" % (eip, row.where))
        elif row.where.startswith("="):
            self.assertEqual(eip, self.symbols[row.where[1:]], "EIP in %s" % text)
        else:
            self.assertTrue(any(start <= eip < end for start, end in self.functions[row.where]),
                            "EIP %08X is not in %s" % (eip, row.where))
        self.assertEqual(report["registers"]["CS"], 0x08)
        if row.later is not None:
            self.assertEqual(len(report["later"]), row.later, text)
        if row.backtrace:
            self.assertEqual(report["backtrace"][0], eip)
        else:
            self.assertIsNone(report["backtrace"], text)
        if row.extra is not None:
            row.extra(self, report)
        if not row.stack:
            self.assertEqual(report["stack"], "stack: none holds ESP")
            return report, text
        # The stack's use: all of it for an overflow, else what its paint shows.
        stack = re.fullmatch(r"stack: (\w+) ([0-9A-F]{8})-([0-9A-F]{8}) used (\d+) of (\d+) bytes",
                             report["stack"])
        self.assertIsNotNone(stack, report["stack"])
        if report["cause"] and report["cause"].startswith("stack overflow"):
            self.assertEqual(stack.group(4), stack.group(5))
        else:
            self.assertEqual(int(stack.group(4)), use, report["stack"])
        return report, text

    def test_every_row(self):
        for name in self.rows:
            with self.subTest(row=name):
                if name in NOT_YET:
                    expect_failure(self, name, lambda: self.check(name))
                else:
                    self.check(name)

    def test_a_failed_check_names_the_line_where_it_was_made(self):
        """A check of the Debug build that fails in the scheduler: the summary's source row names
        the check's line in the scheduler, not the run-time's that halts."""
        if self.rows is not ROWS:
            self.skipTest("a test of the other group")
        with Machine(IMAGE, append="scenario=ready-finished", timeout=30,
                     name="faults-ready-finished") as machine:
            machine.wait_halted()
            checked = not machine.debug_output().startswith("checks are off")
            screen = machine.screen()
        if not checked:
            self.skipTest("kernel checks are on in the Debug build only")
        summary = [re.escape("halt: " + FINISHED_MADE_READY), "", ".*",
                   check_source("thread/ActivityScheduler.h", FINISHED_MADE_READY)]
        self.assertEqual(blue_screen_problems(screen, KERNEL_CHECK_TEXT, summary=summary), [],
                         screen.render())

    def test_stack_overflows_name_their_stack_and_the_recursion(self):
        for name in ("overflow-stack0", "overflow-stack1", "overflow-small", "overflow-main",
                     "overflow-gate"):
            with self.subTest(row=name):
                began = RECURSION_BEGAN[name]
                report, text = self.check(name)
                stack = re.search(r"of (\w+) \(([0-9A-F]{8})-([0-9A-F]{8})\)", report["cause"])
                name, bottom, top = stack.group(1), int(stack.group(2), 16), int(stack.group(3), 16)
                self.assertTrue(report["stack"].startswith("stack: %s %08X-%08X " % (name, bottom, top)))
                self.assertTrue(bottom - 4096 <= report["registers"]["ESP"] <= bottom + 64,
                                "ESP at the bottom of %s" % name)
                self.assertEqual(report["registers"]["CR2"] // 4096, bottom // 4096 - 1,
                                 "the access in the guard page")
                # CR0 as the flow had it, without the task switch's TS bit (3).
                self.assertEqual(report["registers"]["CR0"] & 0x8, 0)
                # The backtrace is bounded: symbolized, its newest half names the recursing
                # function in every frame, its oldest where the recursion began, and between
                # them stands how many frames are left out.
                trace = symbolized(text).split("backtrace:\n")[1].splitlines()[:-1]
                gaps = [index for index, line in enumerate(trace) if LEFT_OUT.fullmatch(line)]
                self.assertEqual(len(gaps), 1, trace)
                newest, oldest = trace[:gaps[0]], trace[gaps[0] + 1:]
                self.assertEqual((len(newest), len(oldest)), (16, 16), trace)
                self.assertTrue(all("recurseForever" in line for line in newest), trace)
                self.assertGreater(report["left_out"], 0)
                self.assertTrue(any(re.search(began, line) for line in oldest),
                                "%s not among the oldest frames: %s" % (began, oldest))

    def test_page_faults_symbolize_to_the_faulting_line_and_its_caller(self):
        for name, (faulting, calling) in SYMBOLIZED_LINES.items():
            with self.subTest(row=name):
                report, text = self.check(name)
                self.assertTrue(report["stack"].startswith("stack: boot "), report["stack"])
                trace = symbolized(text).split("backtrace:\n")[1].splitlines()
                self.assertRegex(trace[0], r"^[0-9A-F]{8} <fault_\w+ at tests/faults/faultTriggers.S:\d+>$")
                # Entry 0 at the faulting instruction's own line, entry 1 (a return address)
                # at the line of the call, not at the line after it.
                self.assertEqual([re.search(r" at (\S+:\d+)", line).group(1) for line in trace[:2]],
                                 [source_line(*faulting), source_line(*calling)], trace)

    def test_software_interrupts_report_the_instruction_after_them(self):
        for name in ("int8", "int14"):
            with self.subTest(row=name):
                report, _ = self.check(name)
                registers = report["registers"]
                # The words above the return address: code selector and flags, not shifted.
                self.assertEqual(registers["CS"], 0x08)
                # Bit 1 of EFLAGS is always set, bits 3, 5, 15 and 22 to 31 never.
                self.assertEqual(registers["EFLAGS"] & 0xFFC0802A, 0x2, "EFLAGS %08X"
                                 % registers["EFLAGS"])
                self.assertGreaterEqual(len(report["backtrace"]), 2)

    def test_the_report_gives_the_interrupted_stack_pointer_exactly(self):
        """The triggers of these rows copy esp to esi right before the fault: a fault with an
        error code, one without, `int $14`, which pushes none where the processor would, and
        `int $50`, whose panic gate halts inside the frame of a gate of the kernel's own."""
        for name in ("protection-fault", "invalid-opcode", "int14", "int50"):
            with self.subTest(row=name):
                report, _ = self.check(name)
                self.assertTrue(report["stack"].startswith("stack: boot "), report["stack"])
                self.assertEqual("%08X" % report["registers"]["ESP"],
                                 "%08X" % report["registers"]["ESI"])

    def test_a_frame_pointer_off_the_stacks_ends_the_backtrace(self):
        report, _ = self.check("bad-frame-pointer")
        self.assertEqual(report["backtrace"], [report["registers"]["EIP"], 0x0BADC0DE])

    def test_a_fault_inside_the_fatal_path_names_itself_after_the_first(self):
        for name, vector in (("screen-null", 14), ("ud2-in-blue-screen", 6), ("ud2-in-report", 6),
                             ("zeroed-gate-table", 14)):
            with self.subTest(row=name):
                report, text = self.check(name)
                self.assertTrue(report["later"][0].startswith("vector %d " % vector), report["later"])
        # Where the report itself failed, the line stands where its section would have been.
        _, text = self.check("ud2-in-report")
        self.assertRegex(text, r"\nstack: .*\nvector 6 \(invalid opcode\) at [0-9A-F]{8} while "
                               r"reporting\nend of crash report\n$")

    def test_an_nmi_during_the_report_does_not_cut_it(self):
        report, text = self.check("nmi-during-report")
        _, plain = self.check("null-write")
        self.assertEqual(text, plain)

    def test_the_fatal_paths_stacks_keep_half_their_room(self):
        """Painting and reporting, a second fault included, use at most half of either stack:
        the margin for a gate that does more than the kernel's own."""
        for name, result in self.results.items():
            if name in NOT_YET:
                continue
            for stack, (used, size) in result[4].items():
                with self.subTest(row=name, stack=stack):
                    self.assertLessEqual(used, size // 2, "%s used %d of %d bytes" % (stack, used, size))
        peaks = {stack: max(result[4][stack][0] for name, result in self.results.items()
                            if result[4] and name not in NOT_YET)
                 for stack in ("fatalStack", "doubleFaultStack")}
        print("most used of the fatal path's stacks: %s" % peaks)

class SecondFaults(CrashReports):
    rows = SECOND_ROWS


def inlined_places(image, function, file_name):
    """{address: "file:line"} of every instruction of the line table whose innermost function,
    inlined or not, is function (its demangled name with parameters), in the file named
    file_name, as the image's debugging information gives them."""
    lines = subprocess.run(["readelf", "--debug-dump=decodedline", image], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    candidates = sorted({fields[2] for fields in (line.split() for line in lines)
                         if len(fields) >= 3 and fields[2].startswith("0x")
                         and (fields[0] == file_name or fields[0].endswith("/" + file_name))})
    if not candidates:
        return {}
    located = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", image] + candidates,
                             check=True, capture_output=True, text=True).stdout.splitlines()
    places = {}
    index = 0
    while index < len(located):
        address = int(located[index], 16)
        innermost, where = located[index + 1], located[index + 2]
        index += 3
        while index < len(located) and not located[index].startswith("0x"):
            index += 1
        if innermost == function and where.split(":")[0].endswith("/" + file_name):
            places[address] = "%s:%s" % (file_name, where.split(":")[1].split()[0])
    return places


class OtherEnds(unittest.TestCase):
    """Scenarios that end without a fault."""

    def test_a_normal_end_writes_no_report(self):
        with Machine(IMAGE, append="scenario=none", timeout=30, name="faults-none") as machine:
            machine.wait_halted()
            self.assertEqual(machine.debug_output(), "survived\nmain returned 0\n")
            self.assertEqual(machine.serial_output(), "")

    def test_a_returning_double_fault_gate_resumes_the_flow(self):
        with Machine(IMAGE, append="scenario=int8-returning", timeout=30,
                     name="faults-int8-returning") as machine:
            machine.wait_halted()
            self.assertEqual(machine.debug_output(), "gate returned\nsurvived\nmain returned 0\n")
            self.assertEqual(machine.serial_output(), "")

    def test_returning_gates_of_software_interrupts_leave_the_flow_as_it_was(self):
        """`int n` with a gate for vector n that returns, for a vector whose exceptions push an
        error code (13, 14) and for the double fault's (8): the flow goes on as if nothing had
        happened, every register, the flags and CR0 as it left them."""
        for scenario in ("int8-returning-registers", "int13-returning", "int14-returning"):
            with self.subTest(scenario=scenario):
                with Machine(IMAGE, append="scenario=" + scenario, timeout=30,
                             name="faults-" + scenario) as machine:
                    # The breakpoint stays: a flow sent back to raise the vector again stops
                    # the machine at once instead of looping.
                    machine.run_to(RETURNING_GATE)
                    try:
                        machine.wait_halted()
                        ends = machine.debug_output(), machine.serial_output()
                    except MachineError as error:
                        ends = str(error), machine.serial_output()

                def check():
                    self.assertEqual(ends, ("gate returned\nregisters kept\nsurvived\n"
                                            "main returned 0\n", ""))
                if scenario in NOT_YET:
                    expect_failure(self, scenario, check)
                else:
                    check()

    def test_ticks_after_a_returning_exception_gate_reach_the_clock_on_the_interrupted_stack(self):
        """An exception's gate runs with the fatal path's table of vectors loaded; once the
        breakpoint's gate has returned, the normal table is back: a tick reaches the clock's gate
        on main's stack, which it interrupted, not through the fatal path onto its stack."""
        with Machine(IMAGE, append="scenario=ticks-after-breakpoint", timeout=30,
                     name="faults-ticks-after-breakpoint") as machine:
            machine.run_to("Clock::handle")
            self.assertEqual(machine.debug_output(), "gate returned\n")
            esp = machine.registers()["esp"]
            bottom, top = machine.symbols["boot_stack"], machine.symbols["boot_stack_top"]
            self.assertTrue(bottom <= esp < top, "the tick's gate runs at %08X, not on the boot "
                            "stack %08X-%08X" % (esp, bottom, top))
            table = re.search(r"^IDT=\s*([0-9a-f]{8}) ", machine.qmp.hmp("info registers"), re.M)
            # Both tables in one page (platform/interrupts/InterruptTable.cc): the normal one
            # first, then the fatal path's, 64 descriptors of 8 bytes each.
            tables = machine.address("_ZN12_GLOBAL__N_112vectorTablesE")
            bases = {"normal": tables, "fatal": tables + 64 * 8}
            self.assertEqual(int(table.group(1), 16), bases["normal"],
                             "the table of vectors in force: %s" % bases)
            machine.clear_break("Clock::handle")
            self.assertEqual(machine.run_to_main_result(), 0)
            self.assertEqual(machine.debug_output(), "gate returned\nsurvived\nmain returned 0\n")
            self.assertEqual(machine.serial_output(), "")

    def test_a_kernel_whose_activities_all_wait_says_who_waits_where_and_waits_on(self):
        """Every activity blocked for two seconds of ticks: the kernel names each wait on the
        debug console and, cut, on the screen's last row (white on red), once, and keeps
        taking interrupts, for a gate that might still wake someone."""
        stalls = {
            "deadlock": "Turn main::right waits in semaphore at rightTurn+0x4; "
                        "Turn main::left waits in semaphore at leftTurn+0x4; "
                        "Quiet at 0x%(mainFlow)08X waits in join for Turn main::left",
            "lost-wakeup": "Quiet at 0x%(mainFlow)08X waits in semaphore at main::signalled+0x4",
        }
        for scenario, waits in stalls.items():
            with self.subTest(scenario=scenario):
                with Machine(IMAGE, append="scenario=" + scenario, timeout=30,
                             name="faults-" + scenario) as machine:
                    machine.resume()
                    line = machine.debug_console.wait_for(re.compile(r"stalled: .*\n"), 20)
                    machine.pause()
                    screen = machine.screen()
                    # main's flow: the Quiet object on the boot stack, below main's frame.
                    flow = re.search(r"Quiet at 0x([0-9A-F]{8})", line.group(0))
                    main_flow = int(flow.group(1), 16) if flow else 0
                    bottom, top = machine.symbols["boot_stack"], machine.symbols["boot_stack_top"]
                    self.assertTrue(bottom <= main_flow < top, line.group(0))
                    expected = waits % {"mainFlow": main_flow}
                    self.assertEqual(line.group(0), "stalled: no activity could run for 2 s: "
                                     + expected + "\n")
                    row = ("stalled: " + expected)[:80].ljust(80)
                    self.assertEqual(screen.row_text(24), row, screen.render())
                    self.assertEqual(set(screen.row_attrs(24)), {0x4F})
                    # It waits on: the clock's ticks still come, and say nothing more.
                    machine.run_to("Clock::handle")
                    self.assertEqual(machine.debug_output().count("stalled"), 1)

    def test_a_long_sleep_on_the_clock_is_no_stall(self):
        """2.5 s with no activity running, as main's flow sleeps on the sleep clock: nothing
        said, and main returns."""
        with Machine(IMAGE, append="scenario=long-sleep", timeout=30,
                     name="faults-long-sleep") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            self.assertEqual(machine.debug_output(), "survived\nmain returned 0\n")

    def test_an_activity_on_a_stack_without_guard_page_is_named_and_runs(self):
        with Machine(IMAGE, append="scenario=unguarded-stack", timeout=30,
                     name="faults-unguarded") as machine:
            machine.wait_halted()
            warning = ("warning: the activity's stack plainStack (below 0x%08X) has no guard "
                       "page, so an overflow would go unnoticed; a stack defined with "
                       "KERNEL_STACK has one\n" % (machine.symbols["plainStack"] + 4096))
            self.assertEqual(machine.debug_output(), warning + "survived\nmain returned 0\n")
            self.assertEqual(machine.serial_output(), warning)
            self.assertEqual(machine.screen().row_text(1).rstrip(), "quiet")


class WaitsEndAtTheHalt(unittest.TestCase):
    """A wait for anything but the halt ends as soon as the kernel has stopped on its blue
    screen, and says what the screen and the report say."""

    def test_waits_for_a_line_a_breakpoint_and_a_debugger_end_at_the_blue_screen(self):
        waits = [("a line", lambda machine: machine.run_to_main_result()),
                 ("a breakpoint", lambda machine: machine.run_to("haltAfterMain")),
                 ("a debugger", lambda machine: (machine.resume(), machine.run_debugger(
                     [sys.executable, "-c", "import time; time.sleep(600)"], 600)))]
        for what, wait in waits:
            with self.subTest(wait=what):
                # The bound is far off: only the early end passes.
                with Machine(IMAGE, append="scenario=null-write", timeout=600,
                             name="faults-early-end") as machine:
                    with self.assertRaises(KernelStopped) as stopped:
                        wait(machine)
                message = str(stopped.exception)
                for shown in ("kernel halted: vector 14 (page fault) error 00000002",
                              "|Error : Panic! PageFault at address: 0x00000004",
                              "|null pointer at 00000004", "  cause: null pointer at 00000004"):
                    self.assertIn(shown, message)


class ShippedKernel(unittest.TestCase):
    """Mistakes made in the kernel image itself, from the debugger."""

    @classmethod
    def setUpClass(cls):
        cls.symbols = symbols(KERNEL)

    def stack_of(self, machine, address):
        """The (name, bottom, top) of the stack that holds address, from the table of stacks."""
        start, end = self.symbols["__stack_table_start"], self.symbols["__stack_table_end"]
        table = machine.read(start, end - start)
        for offset in range(0, len(table), 12):
            name, bottom, size = (int.from_bytes(table[offset + i:offset + i + 4], "little")
                                  for i in (0, 4, 8))
            if bottom <= address < bottom + size:
                text = machine.read(name, 32).split(b"\0")[0].decode()
                return text, bottom, bottom + size
        raise AssertionError("no stack holds %#x" % address)

    def crash_after(self, symbol, prepare, screen_text=PANIC_TEXT, first=None):
        """Runs the kernel to symbol, calls prepare(machine, registers), lets it run until it
        halts and returns the parsed report. first: (symbol, its own prepare) to stop at and
        change on the way."""
        with Machine(KERNEL, timeout=30, name="faults-kernel-" + symbol.replace(":", "")) \
                as machine:
            if first is not None:
                machine.run_to(first[0])
                first[1](machine, machine.registers())
                machine.clear_break(first[0])
            machine.run_to(symbol)
            prepare(machine, machine.registers())
            machine.clear_break(symbol)
            registers = machine.wait_halted()
            self.assertFalse(registers["eflags"] & INTERRUPT_FLAG)
            self.assertEqual(machine.read(registers["eip"] - 1, 1)[0], HLT)
            screen = machine.screen()
            self.assertEqual(blue_screen_problems(screen, screen_text, summary=[]), [],
                             screen.render())
            return parse_report(machine.serial_output())

    def deep_in_calls(self, symbol, wanted=None, room=8, first=None):
        """Stops at symbol's first instruction (on the stack named wanted, if given), moves the
        flow as if it were deep in calls, room bytes above its stack's bottom, with its return
        address and arguments copied along, and returns the stack's name."""
        found = {}

        def prepare(machine, registers):
            # The first activity to start may be another one: on to the one wanted.
            while wanted is not None and self.stack_of(machine, registers["esp"])[0] != wanted:
                machine.cont()
                registers = machine.registers()
            name, bottom, _ = self.stack_of(machine, registers["esp"])
            found["stack"] = name
            frame = machine.read(registers["esp"], 16)
            machine.write(bottom + room, frame)
            machine.set_register("esp", bottom + room)

        report = self.crash_after(symbol, prepare, first=first)
        self.assertEqual(report["first"], DOUBLE_FAULT)
        self.assertRegex(report["cause"], r"^stack overflow of %s \(" % found["stack"])
        return found["stack"]

    def test_an_activity_deep_in_calls_overflows_stack1(self):
        self.assertEqual(self.deep_in_calls("Activity::startup", "stack1"), "stack1")

    def test_main_flow_deep_in_calls_overflows_the_boot_stack(self):
        self.assertEqual(self.deep_in_calls("main"), "boot")

    def test_the_clock_gate_deep_in_calls_overflows_its_stack(self):
        # No room at all: a clock gate that needs a single word of stack on its way (clang's,
        # with everything inlined) must overflow too, not return into a frame that is not there.
        # The demo may well end before its first tick: the first activity that starts on a
        # stack of its own waits for it instead, with interrupts on, in a loop planted there.
        def wait_for_a_tick(machine, registers):
            machine.write(registers["eip"], STI_AND_LOOP)

        self.assertIn(self.deep_in_calls("Clock::handle", room=0,
                                         first=("Activity::startup", wait_for_a_tick)),
                      ("stack0", "stack1"))

    def test_a_null_write_in_an_inlined_body_names_the_body_and_its_line(self):
        """A null write in Hello::body() on Berta's stack (stack0), where the compiler may have
        inlined the body into the code that starts an activity: the blue screen names the
        innermost function, Hello::body(), and the file and line of the faulting instruction."""
        places = inlined_places(KERNEL, "Hello::body()", "Hello.h")
        self.assertTrue(places, "no instruction of Hello::body() in the line table")
        with Machine(KERNEL, timeout=30, name="faults-kernel-inlined-body") as machine:
            for address in places:
                machine.break_at(address)
            while True:
                eip = machine.cont()
                if self.stack_of(machine, machine.registers()["esp"])[0] == "stack0":
                    break
            for address in places:
                machine.clear_break(address)
            machine.write(eip, NULL_WRITE_AT_0)
            registers = machine.wait_halted()
            self.assertFalse(registers["eflags"] & INTERRUPT_FLAG)
            screen = machine.screen()
        summary = "\n".join(screen.row_text(row).rstrip() for row in range(2, 7))

        summary_rows = [r"page fault \(vector 14\)", r"null pointer at 00000000", ".*", ".*"]
        self.assertEqual(blue_screen_problems(screen, PAGE_FAULT_TEXT + "0x00000000",
                                              summary=summary_rows), [], screen.render())
        self.assertRegex(summary, r"(?m)^at %08X in Hello::body\(\)" % eip)
        self.assertRegex(summary, r"\b%s\b" % re.escape(places[eip]))

    def test_a_flow_with_its_stack_pointer_on_the_fatal_stack_faults_as_a_first_fault(self):
        """main's stack pointer thrown onto one of the fatal path's stacks, then an invalid
        instruction: a first fault all the same, whose gate paints its own blue screen (on the
        double-fault task's stack, 1 KiB above its bottom, with the room of the fatal stack)."""
        for stack, offset in (("fatalStack", 0x1000), ("doubleFaultStack", 0x400)):
            def prepare(machine, registers, stack=stack, offset=offset):
                machine.set_register("esp", self.symbols[stack] + offset)
                machine.write(registers["eip"], UD2)

            with self.subTest(stack=stack):
                report = self.crash_after("main", prepare)
                self.assertEqual(report["first"], "vector 6 (invalid opcode)")
                self.assertEqual(report["later"], [])

    def test_a_fault_before_the_first_faults_gate_names_the_first(self):
        """A double fault while the entry code builds the first fault's frame (the fatal
        stack's top page unmapped) or while fatal_entry has not begun the gate (an invalid
        instruction at its start, which recurses until the fatal stack overflows): the report
        names the first fault, and the double fault after it."""
        def unmap_fatal_stack_top(machine, registers):
            directory = int(re.search(r"CR3=([0-9a-f]+)", processor_state(machine)).group(1),
                            16) & ~0xFFF
            top_page = self.symbols["fatalStack"] + 0x1000
            table = machine.read_word(directory + (top_page >> 22) * 4) & ~0xFFF
            machine.write(table + ((top_page >> 12) & 0x3FF) * 4, bytes(4))
            machine.write(registers["eip"], UD2)

        def break_fatal_entry(machine, registers):
            machine.write(self.symbols["fatal_entry"], UD2)
            machine.write(registers["eip"], NULL_WRITE_AT_0)

        for name, prepare, first, cause in (
                ("fatal stack's top unmapped", unmap_fatal_stack_top,
                 "vector 6 (invalid opcode)", None),
                ("fatal_entry faults", break_fatal_entry, NULL_WRITE, "null pointer at 00000000")):
            with self.subTest(name):
                report = self.crash_after("main", prepare, screen_text=SECOND_FAULT_TEXT)
                self.assertEqual(report["first"], first)
                self.assertEqual(report["cause"], cause)
                self.assertEqual(len(report["later"]), 1)

    def test_an_invalid_instruction_planted_at_main(self):
        def prepare(machine, registers):
            machine.write(registers["eip"], UD2)

        report = self.crash_after("main", prepare)
        self.assertEqual(report["first"], "vector 6 (invalid opcode)")
        self.assertEqual(report["registers"]["EIP"], self.symbols["main"])


# Planted where the output test runs: a divide by zero (xor %ecx,%ecx; div %ecx) and a null
# write.
DIVIDE_BY_ZERO = b"\x31\xc9\xf7\xf1"


class ShippedOutputTest(unittest.TestCase):
    """Mistakes made in the output test's images from the debugger, as a student's first bugs:
    each ends on the blue screen with its summary and the crash report, as in the kernel."""

    def crash_after(self, image, symbol, planted, screen_text):
        """Plants the instructions planted at symbol, lets the image run into them and returns
        the parsed report and the screen; the fault's EIP must be the planted one that faults,
        the last."""
        with Machine(image, timeout=30, name="faults-%s-%s" % (os.path.basename(image),
                                                                 symbol)) as machine:
            machine.run_to(symbol)
            eip = machine.registers()["eip"]
            machine.write(eip, planted)
            machine.clear_break(symbol)
            registers = machine.wait_halted()
            self.assertFalse(registers["eflags"] & INTERRUPT_FLAG)
            self.assertEqual(machine.read(registers["eip"] - 1, 1)[0], HLT)
            screen = machine.screen()
            self.assertEqual(blue_screen_problems(screen, screen_text, summary=[]), [],
                             screen.render())
            report = parse_report(machine.serial_output())
            faulting = eip + (2 if planted == DIVIDE_BY_ZERO else 0)
            self.assertEqual(report["registers"]["EIP"], faulting)
            return report, screen

    def test_faults_in_the_output_test_end_on_the_blue_screen_with_the_report(self):
        cases = [
            ("invalid instruction at main", OUTPUTTEST, "main", UD2, PANIC_TEXT,
             "vector 6 (invalid opcode)", r"invalid opcode \(vector 6\)"),
            ("divide by zero in spinnerWait", OUTPUTTEST, "spinnerWait", DIVIDE_BY_ZERO,
             PANIC_TEXT, "vector 0 (divide error)", r"divide error \(vector 0\)"),
            ("null write at main", OUTPUTTEST, "main", NULL_WRITE_AT_0,
             PAGE_FAULT_TEXT + "0x00000000", "vector 14 (page fault) error 00000002",
             r"page fault \(vector 14\)"),
            ("invalid instruction at main, the image for UEFI", OUTPUTTEST_EFI, "main", UD2,
             PANIC_TEXT, "vector 6 (invalid opcode)", r"invalid opcode \(vector 6\)"),
        ]
        for what, image, symbol, planted, screen_text, first, summary in cases:
            with self.subTest(case=what):
                report, screen = self.crash_after(image, symbol, planted, screen_text)
                self.assertEqual(report["first"], first)
                self.assertRegex(screen.row_text(2).rstrip(), "^%s$" % summary)
                self.assertRegex(screen.row_text(4), r"^at [0-9A-F]{8} in %s\b" % symbol)



if __name__ == "__main__":
    groups = {"CrashReports": [CrashReports], "SecondFaults": [SecondFaults],
              "ShippedKernel": [ShippedKernel, OtherEnds, ShippedOutputTest, WaitsEndAtTheHalt]}
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] not in groups):
        sys.exit("usage: test_faults.py IMAGE SYMBOLIZE KERNEL [%s]" % "|".join(groups))
    IMAGE, SYMBOLIZE, KERNEL = sys.argv[1], sys.argv[2], sys.argv[3]
    cases = groups[sys.argv[4]] if len(sys.argv) == 5 else [
        case for group in groups.values() for case in group]
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(case) for case in cases])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
