"""Attacks on the shipped kernel's crash path from outside, through the debugger: damaged
globals, moved stack pointers, instructions planted in gates, in the report and in the
scheduler, non-maskable interrupts at chosen moments. Each attack is classified by how the
machine ends: halted with the right report, reset, hang, running on, wrong cause, a report cut
off or written twice, or a wrong first row. A tool for finding what the fault tables miss:
`make attack` runs every attack on the kernel of the build (ATTACKS=pattern: those whose names
match), and the test faults_attack a few of them, so that the tool keeps working. An attack
on a function or object the kernel does not have "does not apply"; the exit status is 0 where
every other attack chosen ended as expected. Attacks named "IMAGE:..." attack the image of that
name beside KERNEL (the output test's, the images for UEFI) instead; each checks, besides the
report, the debug console's halted line, and where it says so the blue screen's summary.

usage: attack.py KERNEL [NAME-PATTERN]   (tests/emu on PYTHONPATH)
"""

import os
import re
import struct
import subprocess
import sys
import time
import traceback

from harness import Machine, MachineError, halt_line_problems, signatures
from test_faults import parse_report, processor_state, vector_entry

KERNEL = None
HLT = 0xF4
INTERRUPT_FLAG = 1 << 9

UD2 = b"\x0f\x0b"
NULL_WRITE = b"\xa3\x00\x00\x00\x00"  # movl %eax, 0
JMP_SELF = b"\xeb\xfe"


def INT(n):
    return bytes([0xCD, n])


PANIC = "Error : Panic: Illegal Trap/Interrupt!"
PAGE_FAULT = "Error : Panic! PageFault at address: 0x%08X"
SECOND = "Error : Fault while handling a fault"

FATAL_EXCEPTION, FATAL_DOUBLE_FAULT, FATAL_HALT = 0x4641E001, 0x4641E002, 0x4641E003
REPORT_BEGUN = 0x52455054

# What the first fault of a planted instruction must be reported as: (first line, cause,
# first rows allowed).
EXPECT = {
    UD2: (r"vector 6 \(invalid opcode\)", None, {PANIC}),
    NULL_WRITE: (r"vector 14 \(page fault\) error 00000002", r"null pointer at 00000000",
                 {PAGE_FAULT % 0}),
    INT(3): (r"vector 3 \(breakpoint\)", None, {PANIC}),
    INT(2): (r"vector 2 \(non-maskable interrupt\)", None, {PANIC}),
    INT(8): (r"vector 8 \(double fault\) raised by software", None, {PANIC}),
    INT(13): (r"vector 13 \(general protection\) raised by software", None, {PANIC}),
    INT(48): (r"vector 48 \(software interrupt\)", None, {PANIC}),
    INT(0): (r"vector 0 \(divide error\)", None, {PANIC}),
    INT(14): (r"vector 14 \(page fault\) raised by software", None, None),
}


# Each image's functions, by the image's path.
_FUNCTIONS = {}


def sym(m, name):
    """A data symbol by its raw name, or the one function whose demangled name (with its
    parameters) starts with name, its cold part left out."""
    if name in m.symbols and "(" not in name and "::" not in name:
        return m.symbols[name]
    if m.image not in _FUNCTIONS:
        _FUNCTIONS[m.image] = [(address, name) for name, address, _, kind in signatures(m.image)
                               if kind in "tTwW" and ".cold" not in name]
    found = sorted({address for address, text in _FUNCTIONS[m.image]
                    if text.startswith(name) or text.startswith("(anonymous namespace)::" + name)})
    if len(found) != 1:
        raise MachineError("functions named like %r: %s" % (name, [hex(f) for f in found]))
    return found[0]


def hit(m, name, count=1):
    """Runs to the count-th arrival at name and leaves the breakpoint cleared."""
    address = sym(m, name)
    m.break_at(address)
    for _ in range(count):
        eip = m.cont()
        if eip != address:
            raise MachineError("stopped at %#x, not %s" % (eip, name))
    m.clear_break(address)


def plant(m, name, code):
    m.write(sym(m, name), code)


def word(value):
    return value.to_bytes(4, "little")


def cga_video_pointer(m):
    base = m.address("cga")
    data = m.read(base, 32)
    for offset in range(0, 32, 4):
        if int.from_bytes(data[offset:offset + 4], "little") == 0xB8000:
            return base + offset
    raise MachineError("no text-memory pointer in cga")


def stack_bottom(m, address):
    """The bottom of the stack that holds address, from the table of stacks."""
    start, end = m.address("__stack_table_start"), m.address("__stack_table_end")
    table = m.read(start, end - start)
    for offset in range(0, len(table), 12):
        bottom, size = (int.from_bytes(table[offset + i:offset + i + 4], "little") for i in (4, 8))
        if bottom <= address < bottom + size:
            return bottom
    raise MachineError("no stack holds %#x" % address)


def control_register(m, name):
    """CR0, CR2, CR3 or CR4 as the processor has it now, from QEMU's monitor."""
    return int(re.search(r"%s=([0-9a-f]+)" % name, processor_state(m)).group(1), 16)


def pte(m, address):
    """The address of the page-table entry of address, through the page directory in CR3."""
    directory = control_register(m, "CR3") & ~0xFFF
    table = m.read_word(directory + (address >> 22) * 4) & ~0xFFF
    return table + ((address >> 12) & 0x3FF) * 4


class Attack:
    def __init__(self, name, setup, first=None, cause=None, rows=None, later=None, note="",
                 expected="ok", image="kernel", place=None, framebuffer=False, summary=None,
                 during=None, deep=False):
        """setup(m): stops the machine somewhere and damages it. first/cause: regular
        expressions of the report's first line and cause line (cause None: any or none; ""
        means none expected); rows: the allowed first rows (None: not checked); later: how many
        'while reporting' lines (None: any); expected: the outcome that is right ("ok": halted
        with the right report); image: the image beside the kernel that is attacked; place: a
        regular expression the blue screen's place row must match from its start (None: not
        checked); summary: the same for the row that names the vector; framebuffer: the
        loader's information names a framebuffer (an image for UEFI draws its screen there, and
        its text memory is not looked at); during: a regular expression of the report's line of
        the gate that was running (None: not checked); deep: the backtrace must leave frames
        out between its newest and its oldest ones."""
        self.name, self.setup, self.first, self.cause = name, setup, first, cause
        self.rows, self.later, self.note, self.expected = rows, later, note, expected
        self.image, self.place, self.framebuffer = image, place, framebuffer
        self.summary, self.during, self.deep = summary, during, deep
        # For an attack that must run on: what went wrong all the same (a list, [] for nothing).
        self.running_problems = None


ATTACKS = []


def attack(name, setup, options=None, **kwargs):
    """options: the keyword arguments of a helper that made setup; kwargs override them."""
    merged = dict(options or {})
    merged.update(kwargs)
    ATTACKS.append(Attack(name, setup, **merged))


def planted(where, code, count=1, before=None, **kwargs):
    """code planted at where's first instruction once the kernel reached startKernel (or
    before(m) ran), reported as EXPECT[code] says."""
    first, cause, rows = EXPECT[code]

    def setup(m):
        if before is not None:
            before(m)
        else:
            hit(m, "main")
        if count > 1:
            hit(m, where, count - 1)
        plant(m, where, code)
    options = dict(first=first, cause=cause, rows=rows)
    options.update(kwargs)
    return setup, options


def first_fault_then(second_where, second_code, first_code=UD2, first_where="main"):
    """A first fault at first_where, and second_code planted in second_where."""
    first, cause, rows = EXPECT[first_code]

    def setup(m):
        hit(m, "main")
        plant(m, second_where, second_code)
        plant(m, first_where, first_code)
    return setup, dict(first=first, cause=cause, rows=rows | {SECOND}, later=None)


def damage_then(writes, trigger=UD2, trigger_at="main", **kwargs):
    """The words in writes (symbol or address -> bytes, or a function of m) written at main,
    then trigger planted at trigger_at."""
    first, cause, rows = EXPECT[trigger]

    def setup(m):
        hit(m, "main")
        items = writes(m) if callable(writes) else writes
        for where, data in items.items():
            m.write(where, data)
        plant(m, trigger_at, trigger)
    options = dict(first=first, cause=cause, rows=rows)
    options.update(kwargs)
    return setup, options


# Code that the blue screen runs too: a fault planted there faults again while the gate paints.
SHARED_WITH_THE_FATAL_PATH = ("CgaChannel::write(char*)", "guardian")


def build_attacks():
    # 1. Instructions planted in the running kernel, at places and moments of its own.
    places = [
        ("Hello::body", 1), ("Hello::body", 2), ("Activity::startup", 1), ("Activity::exit", 1),
        ("switchContext", 3),
        ("Clock::handle()", 1), ("Clock::handle()", 5), ("CgaChannel::write(char*)", 7),
        ("guardian", 2), ("Activity::wakeup", 1),
        ("haltAfterMain", 1),
    ]
    for where, count in places:
        for code in (UD2, NULL_WRITE, INT(8), INT(48)):
            if code in (INT(8), INT(48)) and where not in ("Clock::handle()", "switchContext",
                                                          "Hello::body"):
                continue
            label = {UD2: "ud2", NULL_WRITE: "null-write", INT(8): "int8", INT(48): "int48"}[code]
            setup, options = planted(where, code, count)
            if where in SHARED_WITH_THE_FATAL_PATH and options["rows"] is not None:
                options["rows"] = options["rows"] | {SECOND}
            attack("plant-%s-%s#%d" % (label, where.split("(")[0], count), setup, **options)
    setup, options = planted("Clock::handle()", INT(2), 2)
    attack("plant-int2-Clock::handle#2", setup, **options)
    setup, options = planted("Clock::handle()", INT(13), 2)
    attack("plant-int13-Clock::handle#2", setup, **options)
    setup, options = planted("Clock::handle()", INT(3), 2)
    attack("plant-int3-Clock::handle#2", setup, **options)
    # Before main: in a constructor, after the interrupt table is loaded.
    setup, options = planted("Activity::Activity(void*)", UD2, 1,
                             before=lambda m: hit(m, "startKernel"))
    attack("plant-ud2-Activity-constructor", setup, **options)
    setup, options = planted("InterruptGuardian::fill", NULL_WRITE, 1,
                             before=lambda m: hit(m, "startKernel"))
    # The dispatch of the fault's own gate fills the table again.
    options["rows"] = options["rows"] | {SECOND}
    attack("plant-null-write-InterruptGuardian::fill(before main)", setup, **options)
    # In the entry code of the clock (on the activity's stack, after pushal).
    setup, options = planted("interrupt_return", UD2, 1)
    attack("plant-ud2-interrupt_return", setup, **options)

    # 2. A second fault inside the fatal path, after a first ud2 at main.
    # Only functions the report really calls: cpu_halt, SerialConsole::write and Line::addHex
    # have out-of-line copies that the fatal path does not run.
    for where in ["PanicGate::handle", "CgaChannel::blueScreen(int", "reportOnFatalStack",
                  "begin(char", "runStep", "paintScreenSummary", "writeRegisters",
                  "writeBacktrace", "addCause", "runReport", "fromFrame", "CrashReport::write",
                  "cpu_halt"]:
        # (`int $2` planted over an instruction would resume into the rest of it: real NMIs
        # below instead.)
        for code in (UD2, NULL_WRITE, INT(48), INT(32)):
            if code in (NULL_WRITE,) and where not in ("runStep", "CgaChannel::blueScreen(int",
                                                       "begin(char"):
                continue
            label = {UD2: "ud2", NULL_WRITE: "null-write", INT(48): "int48", INT(32): "int32",
                     INT(2): "int2"}[code]
            setup, options = first_fault_then(where, code)
            attack("second-%s-in-%s" % (label, where.split("(")[0]), setup, **options)
    # Two planted second faults: blue screen and the summary.
    def two_second(m):
        hit(m, "main")
        plant(m, "CgaChannel::blueScreen(int", UD2)
        plant(m, "paintScreenSummary", UD2)
        plant(m, "main", UD2)
    attack("second-ud2-blueScreen-and-summary", two_second, first=EXPECT[UD2][0],
           rows={SECOND, PANIC})
    # A third fault: inside fault_while_handling itself.
    def third(m):
        hit(m, "main")
        plant(m, "CgaChannel::blueScreen(int", UD2)
        plant(m, "addVector", UD2)
        plant(m, "main", UD2)
    attack("third-ud2-in-addVector-after-blueScreen", third, first=EXPECT[UD2][0],
           rows={SECOND})

    # 3. Damaged globals, then a fault.
    attack("fatal_state=HALT", *damage_then({"fatal_state": word(FATAL_HALT)}))
    attack("fatal_state=DOUBLE_FAULT", *damage_then({"fatal_state": word(FATAL_DOUBLE_FAULT)}))
    attack("fatal_state=EXCEPTION-frame-garbage",
           *damage_then({"fatal_state": word(FATAL_EXCEPTION), "fatal_frame": word(0x41414140)}))
    attack("fatal_state=1", *damage_then({"fatal_state": word(1)}))
    attack("fatal_frame=garbage", *damage_then({"fatal_frame": word(0x41414140)}))
    attack("reportBegun=REPORT_BEGUN",
           *damage_then({"_ZN12_GLOBAL__N_111reportBegunE": word(REPORT_BEGUN)}))
    attack("insideFaultHandler=1",
           *damage_then({"_ZN12_GLOBAL__N_118insideFaultHandlerE": b"\x01"}))
    attack("insideFaultHandler=1+ud2-in-blueScreen",
           *damage_then({"_ZN12_GLOBAL__N_118insideFaultHandlerE": b"\x01",
                         sym_later("CgaChannel::blueScreen(int"): UD2}, rows={SECOND}))
    attack("screenFailed=1", *damage_then({"_ZN12_GLOBAL__N_112screenFailedE": b"\x01"}))
    attack("nextSection=99", *damage_then({"_ZN12_GLOBAL__N_111nextSectionE": word(99)}))
    attack("serial-portState=0", *damage_then({"_ZN12_GLOBAL__N_19portStateE": word(0)}))
    attack("halt_report=0", *damage_then({"halt_report": word(0)}))
    attack("halt_report=garbage", *damage_then({"halt_report": word(0x00200000)},
                                               rows={PANIC, SECOND}))
    attack("cga.videoMemory=0", *damage_then(lambda m: {cga_video_pointer(m): word(0)},
                                             rows={SECOND}))
    attack("cga.videoMemory=unmapped", *damage_then(
        lambda m: {cga_video_pointer(m): word(0x00300000)}, rows={SECOND}))
    attack("cga.videoMemory=code", *damage_then(
        lambda m: {cga_video_pointer(m): word(m.address("main") & ~0xFFF)}, rows={SECOND}))
    attack("cga-vtable=0", *damage_then({"cga": word(0)}, trigger=NULL_WRITE,
                                        trigger_at="main", rows={SECOND, PAGE_FAULT % 0}))
    attack("vectorTable[6]=0", *damage_then(
        lambda m: {m.address("_ZN17InterruptGuardian11vectorTableE") + 6 * 4: word(0)},
        rows={SECOND}))
    attack("vectorTable[14]=garbage", *damage_then(
        lambda m: {m.address("_ZN17InterruptGuardian11vectorTableE") + 14 * 4: word(0x41414140)},
        trigger=NULL_WRITE, rows={SECOND}))
    attack("vectorTable[6]=pageFaultGate", *damage_then(
        lambda m: {m.address("_ZN17InterruptGuardian11vectorTableE") + 6 * 4:
                   word(m.address("pageFaultGate"))}, rows=None))
    attack("vectorTable[8]=0+int8", *damage_then(
        lambda m: {m.address("_ZN17InterruptGuardian11vectorTableE") + 8 * 4: word(0)},
        trigger=INT(8), rows={SECOND}))

    def clock_table_null(m):
        hit(m, "main")
        m.write(m.address("_ZN17InterruptGuardian11vectorTableE") + 32 * 4, word(0))
    attack("vectorTable[32]=0(clock)", clock_table_null,
           first=r"vector 14 \(page fault\) error 00000000", cause=r"null pointer at 00000000",
           rows={PAGE_FAULT % 0})

    def scheduler_garbage(m):
        hit(m, "main")
        m.write("scheduler", bytes(32))
    attack("scheduler-zeroed", scheduler_garbage, first=r"vector 14 \(page fault\) error 0000000\d",
           rows=None)

    attack("idt[14]=0", *damage_then(
        lambda m: {m.address("_ZN12_GLOBAL__N_111descriptorsE") + 14 * 8: bytes(8)},
        trigger=NULL_WRITE), note="the processor cannot reach a gate for 14")
    attack("idt[6]=0", *damage_then(
        lambda m: {m.address("_ZN12_GLOBAL__N_111descriptorsE") + 6 * 8: bytes(8)}))

    # Task states and the double fault.
    def overflow_at_clock(m):
        hit(m, "Clock::handle()", 2)
        r = m.registers()
        bottom = stack_bottom(m, r["esp"])
        m.write(bottom + 8, m.read(r["esp"], 16))
        m.set_register("esp", bottom + 8)

    def with_writes(writes, then):
        def setup(m):
            hit(m, "main")
            items = writes(m) if callable(writes) else writes
            for where, data in items.items():
                m.write(where, data)
            then(m)
        return setup
    normal = "_ZN12_GLOBAL__N_110normalFlowE"
    df = "_ZN12_GLOBAL__N_111doubleFaultE"
    attack("normalFlow.cr3=0+int8", with_writes(lambda m: {m.address(normal) + 28: word(0)},
                                                 lambda m: plant(m, "main", INT(8))),
           first=EXPECT[INT(8)][0], rows={PANIC})
    # The processor pushes a real double fault's error code on the double-fault task's stack as
    # the last step of delivering it, after the switch: with the task state's esp 0 that push
    # goes to FFFFFFFC, unmapped, and an exception while the processor delivers a double fault
    # is a shutdown, before any instruction of the task runs. The machine resets.
    attack("doubleFault.esp=0+overflow", with_writes(lambda m: {m.address(df) + 56: word(0)},
                                                      overflow_at_clock),
           expected="reset", note="a page fault while the double fault is delivered")
    attack("double_fault_stack_top=0+overflow",
           with_writes({"double_fault_stack_top": word(0)}, overflow_at_clock),
           first=r"vector 8 \(double fault\) error 00000000", cause=r"stack overflow of",
           rows={PANIC})
    attack("doubleFault.eip=garbage+overflow",
           with_writes(lambda m: {m.address(df) + 32: word(0x00300000)}, overflow_at_clock),
           first=r"vector 8 \(double fault\) error 00000000", rows={PANIC, SECOND})

    # Page tables (written behind the processor's back: pages not in its TLB yet).
    attack("pte-fatalStack-top=0", *damage_then(
        lambda m: {pte(m, m.address("fatalStack") + 0x1000): word(0)}), rows={PANIC, SECOND})
    # The same push of the error code, into the task's stack with its page unmapped: a page
    # fault while the double fault is delivered, a shutdown.
    attack("pte-doubleFaultStack=0+overflow",
           with_writes(lambda m: {pte(m, m.address("doubleFaultStack")): word(0)},
                       overflow_at_clock),
           expected="reset", note="a page fault while the double fault is delivered")
    attack("pte-crash-bss-readonly", *damage_then(
        lambda m: {pte(m, m.address("_ZN12_GLOBAL__N_15crashE")):
                   word(m.read_word(pte(m, m.address("_ZN12_GLOBAL__N_15crashE"))) & ~2)}),
           rows={PANIC, SECOND})

    # 4. Stack pointers moved.
    def move_esp(where, count, value_of, code=None, code_at="main"):
        def setup(m):
            hit(m, "main")
            if code is not None:
                plant(m, code_at, code)
            hit(m, where, count)
            m.set_register("esp", value_of(m, m.registers()))
        return setup
    attack("esp=0x10-in-Clock::handle", move_esp("Clock::handle()", 2, lambda m, r: 0x10),
           first=r"vector 8 \(double fault\) error 00000000", rows={PANIC})
    attack("esp=code-in-Clock::handle",
           move_esp("Clock::handle()", 2, lambda m, r: m.address("main") + 0x40),
           first=r"vector 8 \(double fault\) error 00000000", rows={PANIC})
    attack("esp=fatalStack-in-Clock::handle",
           move_esp("Clock::handle()", 2, lambda m, r: m.address("fatalStack") + 0x1800),
           first=None, rows=None, note="a tick on the fatal stack; any halt is fine")
    attack("esp=stack0-bottom-in-Hello::body",
           move_esp("Hello::body", 1, lambda m, r: m.address("stack0") + 4),
           first=r"vector 8 \(double fault\) error 00000000", cause=r"stack overflow of stack0",
           rows={PANIC})
    attack("esp=fatalStack-bottom-in-PanicGate",
           move_esp("PanicGate::handle", 1, lambda m, r: m.address("fatalStack") + 12, UD2),
           first=EXPECT[UD2][0], rows={SECOND, PANIC})
    attack("esp=0-in-PanicGate", move_esp("PanicGate::handle", 1, lambda m, r: 0, UD2),
           first=EXPECT[UD2][0], rows={SECOND, PANIC})
    attack("esp=fatalStack-bottom-in-writeBacktrace",
           move_esp("writeBacktrace", 1, lambda m, r: m.address("fatalStack") + 12, UD2),
           first=EXPECT[UD2][0], rows={PANIC})
    attack("esp=fatalStack-bottom-in-paintScreenSummary",
           move_esp("paintScreenSummary", 1, lambda m, r: m.address("fatalStack") + 12, UD2),
           first=EXPECT[UD2][0], rows={PANIC})

    def df_stack_low(m):
        overflow_at_clock(m)
        hit(m, "PanicGate::handle")
        m.set_register("esp", m.address("doubleFaultStack") + 16)
    attack("esp=doubleFaultStack-bottom-in-PanicGate-during-double-fault", df_stack_low,
           first=r"vector 8 \(double fault\) error 00000000", rows={PANIC, SECOND})

    def context_null(m):
        hit(m, "switchContext", 2)
        # switchContext(from, to): to, the second argument, is the stack pointer to resume.
        m.write(m.registers()["esp"] + 8, word(0))
    attack("switch-to-null-context", context_null, first=r"vector (8|14) .*", rows=None)

    # 5. Non-maskable interrupts at moments.
    def nmi_at(where, count=1, code=None):
        def setup(m):
            hit(m, "main")
            if code is not None:
                plant(m, "main", code)
            hit(m, where, count)
            m.qmp.hmp("nmi")
        return setup
    attack("nmi-in-activity", nmi_at("Hello::body", 1),
           first=r"vector 2 \(non-maskable interrupt\)", rows={PANIC})
    attack("nmi-in-clock-tick", nmi_at("Clock::handle()", 3),
           first=r"vector 2 \(non-maskable interrupt\)", rows={PANIC})
    attack("nmi-in-writeBacktrace", nmi_at("writeBacktrace", 1, UD2), first=EXPECT[UD2][0],
           rows={PANIC})
    attack("nmi-in-blueScreen", nmi_at("CgaChannel::blueScreen(int", 1, UD2),
           first=EXPECT[UD2][0], rows={PANIC})
    attack("nmi-in-writeHeader-begin", nmi_at("begin(char", 1, UD2),
           first=EXPECT[UD2][0], rows={PANIC})

    def nmi_in_double_fault(m):
        overflow_at_clock(m)
        hit(m, "PanicGate::handle")
        m.qmp.hmp("nmi")
    attack("nmi-in-double-fault-task", nmi_in_double_fault,
           first=r"vector 8 \(double fault\) error 00000000", rows={PANIC})

    def nmi_in_fault_while_handling(m):
        hit(m, "main")
        plant(m, "CgaChannel::blueScreen(int", UD2)
        plant(m, "main", UD2)
        hit(m, "fault_while_handling")
        m.qmp.hmp("nmi")
    attack("nmi-in-fault_while_handling", nmi_in_fault_while_handling,
           first=EXPECT[UD2][0], rows={SECOND})

    def nmi_before_main(m):
        hit(m, "Activity::Activity(void*)")
        m.qmp.hmp("nmi")
    attack("nmi-in-constructor-before-main", nmi_before_main,
           first=r"vector 2 \(non-maskable interrupt\)", rows={PANIC})

    # 5b. More second mistakes: the stream the page-fault gate prints with, the exit handlers,
    # a double fault raised inside the report, a page fault raised by software in a gate.
    attack("out-stream-zeroed+null-write", *damage_then(lambda m: {"out": bytes(8)},
                                                        trigger=NULL_WRITE,
                                                        rows={PAGE_FAULT % 0, SECOND}))

    def exit_handler_garbage(m):
        hit(m, "main")
        m.write("_ZN12_GLOBAL__N_112exitHandlersE", word(0x00300000))
    attack("exit-handler-garbage", exit_handler_garbage,
           first=r"vector 14 \(page fault\) error 00000000",
           cause=r"access to unmapped memory at 00300000", rows={PAGE_FAULT % 0x300000})
    for where in ("writeBacktrace", "begin(char", "paintScreenSummary"):
        setup, options = first_fault_then(where, INT(8))
        attack("second-int8-in-%s" % where.split("(")[0], setup, options)
    setup, options = planted("Clock::handle()", INT(14), 2)
    attack("plant-int14-Clock::handle#2", setup, options)

    def context_in_guard(m):
        hit(m, "Clock::handle()", 2)
        # The first saved stack pointer in stack0 or stack1 that main's frames (where the
        # activities live) hold now points into that stack's guard page.
        for name in ("stack0", "stack1"):
            bottom = m.address(name)
            for candidate in range(m.address("boot_stack"), m.address("boot_stack_top"), 4):
                value = m.read_word(candidate)
                if bottom <= value < bottom + 4096 and value % 4 == 0:
                    m.write(candidate, word(bottom - 64))
                    return
    attack("saved-context-in-guard-page", context_in_guard, first=r"vector (14|8) .*", rows=None)

    # 6. The processor's own rules.
    build_processor_attacks()
    build_path_attacks()
    build_stack_attacks()

    build_kernel_path_attacks()
    build_output_test_attacks()
    build_uefi_attacks()

    # 6. Endless loops: the report runs with interrupts off, and a PC raises no non-maskable
    # interrupt on its own (no watchdog drives that line), so no instruction of the kernel runs
    # again after the loop's first: the machine hangs, and only a hang is right.
    setup, options = first_fault_then("writeBacktrace", JMP_SELF_KEY)
    attack("second-jmp-self-in-writeBacktrace", setup, options, expected="hang",
           note="a loop with interrupts off: a hang no code can see")


JMP_SELF_KEY = JMP_SELF
EXPECT[JMP_SELF] = (None, None, {PANIC})

RET = b"\xc3"
OVERFLOW = (r"vector 8 \(double fault\) error 00000000", r"stack overflow of ")
NULL_WRITE_REPORT = (r"vector 14 \(page fault\) error 00000002", r"null pointer at 00000000")
# The vectors for which the processor pushes an error code.
ERROR_CODE_VECTORS = (8, 10, 11, 12, 13, 14, 17, 21, 29, 30)


def overflow_at_clock(m):
    """A real double fault: the clock's gate moved to 8 bytes above its stack's bottom."""
    hit(m, "Clock::handle()", 2)
    r = m.registers()
    bottom = stack_bottom(m, r["esp"])
    m.write(bottom + 8, m.read(r["esp"], 16))
    m.set_register("esp", bottom + 8)


def gates_return(m):
    """Every gate that would end the kernel returns instead, as a student's gate might."""
    for name in ("PanicGate::handle", "PageFaultGate::handle"):
        plant(m, name, RET)


def trampoline(m, code):
    """Runs code at the current instruction, then goes on there: code and a jump back are
    written into the lowest bytes of the boot stack, which the kernel never reaches."""
    r = m.registers()
    place = m.address("boot_stack") + 64
    back = r["eip"]
    m.write(place, code + b"\x68" + word(back) + RET)  # code; push back; ret
    m.set_register("eip", place)


def step(m, count):
    for _ in range(count):
        m.step()


def build_processor_attacks():
    """The cases the processor's own rules make hard, at places and moments of their own."""
    # `int n` with a gate that returns, from main's first instruction: the flow goes on, the
    # kernel runs to the end of main, CR0 as it was.
    for vector in ERROR_CODE_VECTORS + (0, 3, 6, 48):
        def setup(m, vector=vector):
            hit(m, "main")
            gates_return(m)
            trampoline(m, INT(vector))
        attack("returning-gate-int%d" % vector, setup, expected="running on")

    # A real double fault whose gate returns: halted with the overflow reported.
    def real_double_fault_returning(m):
        hit(m, "main")
        gates_return(m)
        overflow_at_clock(m)
    attack("returning-gate-real-double-fault", real_double_fault_returning, first=OVERFLOW[0],
           cause=OVERFLOW[1], rows=None)

    def esp_low_returning(m):
        hit(m, "main")
        gates_return(m)
        hit(m, "Clock::handle()", 2)
        m.set_register("esp", 0x10)
    attack("returning-gate-esp=0x10-in-Clock::handle", esp_low_returning,
           first=OVERFLOW[0], rows=None)

    # A non-maskable interrupt after count steps of the entry code of a null write.
    for count in range(0, 40, 3):
        def setup(m, count=count):
            hit(m, "main")
            plant(m, "main", NULL_WRITE)
            entry = vector_entry(m, 14)
            m.break_at(entry)
            m.cont()
            m.clear_break(entry)
            step(m, count)
            m.qmp.hmp("nmi")
        attack("nmi-after-%d-steps-of-page-fault-entry" % count, setup,
               first=NULL_WRITE_REPORT[0], cause=NULL_WRITE_REPORT[1], rows={PAGE_FAULT % 0})

    # The same in the double-fault task.
    for count in range(0, 40, 3):
        def setup(m, count=count):
            hit(m, "main")
            entry = vector_entry(m, 8)
            overflow_at_clock(m)
            m.break_at(entry)
            m.cont()
            m.clear_break(entry)
            step(m, count)
            m.qmp.hmp("nmi")
        attack("nmi-after-%d-steps-of-double-fault-task" % count, setup, first=OVERFLOW[0],
               cause=OVERFLOW[1], rows={PANIC})

    # A double fault inside the double fault's handling: its stack pointer thrown into
    # unmapped memory after count steps of the task.
    # (From the fifth step on: before it, the task has not yet taken its stack pointer, which
    # tells a real double fault from `int $8`.)
    for count in (5, 7, 10, 20, 40):
        def setup(m, count=count):
            hit(m, "main")
            entry = vector_entry(m, 8)
            overflow_at_clock(m)
            m.break_at(entry)
            m.cont()
            m.clear_break(entry)
            step(m, count)
            m.set_register("esp", 0x10)
        attack("esp=0x10-after-%d-steps-of-double-fault-task" % count, setup, first=OVERFLOW[0],
               cause=OVERFLOW[1], rows={PANIC, SECOND})

    # A null write with room bytes of the boot stack left: the processor's frame (16 bytes)
    # fits from 16 on, and then the null write must be named; below, a double fault.
    for room in (0, 8, 12, 16, 20, 24, 32, 40, 48, 64, 128):
        def setup(m, room=room):
            hit(m, "main")
            r = m.registers()
            bottom = stack_bottom(m, r["esp"])
            m.write(bottom + room, m.read(r["esp"], 8))
            m.set_register("esp", bottom + room)
            plant(m, "main", NULL_WRITE)
        if room >= 16:
            attack("null-write-with-%d-bytes-left" % room, setup, first=NULL_WRITE_REPORT[0],
                   cause=NULL_WRITE_REPORT[1], rows={PAGE_FAULT % 0, SECOND})
        else:
            attack("null-write-with-%d-bytes-left" % room, setup, first=OVERFLOW[0],
                   cause=r"stack overflow of boot", rows={PANIC, SECOND})

    # Stacks run into the paging tables.
    def into(table_of, where, count):
        def setup(m):
            hit(m, "main")
            hit(m, where, count)
            r = m.registers()
            top = table_of(m) + 4096 - 16
            m.write(top, m.read(r["esp"], 16))
            m.set_register("esp", top)
        return setup
    directory = lambda m: control_register(m, "CR3") & ~0xFFF  # noqa: E731
    low_table = lambda m: m.read_word(directory(m)) & ~0xFFF  # noqa: E731
    paging_fault = (r"vector 8 \(double fault\) error 00000000|"
                    r"vector 14 \(page fault\) error 00000003")
    for table_name, table_of in (("page-directory", directory), ("low-page-table", low_table)):
        for where, count in (("Clock::handle()", 2), ("Hello::body", 1)):
            attack("stack-into-%s-at-%s" % (table_name, where.split("(")[0]),
                   into(table_of, where, count), first=paging_fault, rows=None)

    # Writes to tables that nothing writes after start-up.
    def write_to(address_of):
        def setup(m):
            hit(m, "main")
            # movl %eax, address
            plant(m, "main", b"\xa3" + word(address_of(m)))
        return setup
    for name, address_of in (("page-directory", directory), ("low-page-table", low_table),
                             ("interrupt-table", lambda m: processor_table(m, "IDT") + 14 * 8)):
        attack("write-to-%s" % name, write_to(address_of),
               first=r"vector 14 \(page fault\) error 00000003",
               cause=r"write to read-only memory", rows=None)

    # The double-fault task's descriptor marked busy before a double fault: a task gate to a
    # busy task is a general-protection fault while the processor delivers the double fault
    # through it, a shutdown before any instruction of the kernel runs. The machine resets.
    def busy_task(m):
        hit(m, "main")
        gate = m.read(processor_table(m, "IDT") + 8 * 8, 8)
        descriptor = processor_table(m, "GDT") + ((gate[2] | gate[3] << 8) & ~7)
        m.write(descriptor + 5, bytes([m.read(descriptor + 5, 1)[0] | 0x02]))
        overflow_at_clock(m)
    attack("double-fault-task-marked-busy", busy_task, expected="reset",
           note="a general-protection fault while the double fault is delivered")

    # The trap flag set: a debug exception after main's first instruction.
    def trap_flag(m):
        hit(m, "main")
        m.set_register("eflags", m.registers()["eflags"] | 0x100)
    attack("trap-flag-at-main", trap_flag, first=r"vector 1 \(debug\)", rows={PANIC})

    # Two non-maskable interrupts: one at the page fault's entry, one in its gate.
    def two_nmis(m):
        hit(m, "main")
        plant(m, "main", NULL_WRITE)
        entry = vector_entry(m, 14)
        m.break_at(entry)
        m.cont()
        m.clear_break(entry)
        m.qmp.hmp("nmi")
        hit(m, "PageFaultGate::handle")
        m.qmp.hmp("nmi")
    attack("nmi-at-page-fault-entry-and-in-its-gate", two_nmis, first=NULL_WRITE_REPORT[0],
           cause=NULL_WRITE_REPORT[1], rows={PAGE_FAULT % 0})


PURE_VIRTUAL = "Error : Pure virtual function called"
# The fatal path's one object: the offsets of the fields an attack damages (the last: what the
# policy keeps of the last fault inside the path).
FATAL_PATH_STAGE, FATAL_PATH_FRAME, FATAL_PATH_SECOND_FAULTS = 20, 24, 52


def call_at_main(m, function):
    """Makes main's first instruction a call of function: its return address pushed, eip there."""
    hit(m, "main")
    r = m.registers()
    m.write(r["esp"] - 4, word(r["eip"]))
    m.set_register("esp", r["esp"] - 4)
    m.set_register("eip", sym(m, function))


def stopped_at(m, where):
    """Runs to where (a symbol or an address) and leaves the breakpoint cleared."""
    address = where if isinstance(where, int) else sym(m, where)
    m.break_at(address)
    m.cont()
    m.clear_break(address)


def build_path_attacks():
    """Moments of the fatal path itself: its entry, its decisions, its own stacks."""
    # An NMI where the processor's frame of a null write fits the flow's stack and the NMI's
    # own does not (16 and 20 bytes left) or does (28). The processor delivers the NMI before
    # the page fault's entry runs its first instruction; its frame's push into the guard page
    # is a page fault, whose own push faults again: a double fault. The first of those page
    # faults replaced CR2 before any instruction of the kernel ran, so the null pointer's
    # address is gone for good: what the kernel can say is the double fault, the boot stack's
    # overflow, at the entry's first instruction, and that is the report.
    for room in (16, 20, 28):
        def setup(m, room=room):
            hit(m, "main")
            r = m.registers()
            bottom = stack_bottom(m, r["esp"])
            m.write(bottom + room, m.read(r["esp"], 8))
            m.set_register("esp", bottom + room)
            plant(m, "main", NULL_WRITE)
            stopped_at(m, vector_entry(m, 14))
            m.qmp.hmp("nmi")
        if room >= 28:
            attack("nmi-at-page-fault-entry-with-%d-bytes-left" % room, setup,
                   first=NULL_WRITE_REPORT[0], cause=NULL_WRITE_REPORT[1],
                   rows={PAGE_FAULT % 0})
        else:
            attack("nmi-at-page-fault-entry-with-%d-bytes-left" % room, setup,
                   first=OVERFLOW[0], cause=r"stack overflow of boot", rows={PANIC},
                   place=r"at [0-9A-F]{8} in exception_entry_14\+0x0$")

    # `int $8` twice, and `int $8` then `int $14`, with gates that return.
    for name, code in (("int8-twice", INT(8) + INT(8)), ("int8-then-int14", INT(8) + INT(14)),
                       ("int14-then-int8", INT(14) + INT(8))):
        def setup(m, code=code):
            hit(m, "main")
            gates_return(m)
            trampoline(m, code)
        attack("returning-gate-%s" % name, setup, expected="running on")

    # An NMI while the flow resumes after `int $8` whose gate returned, and one in a returning
    # gate of `int $13`.
    def nmi_at_resume(m):
        hit(m, "main")
        gates_return(m)
        trampoline(m, INT(8))
        stopped_at(m, "double_fault_resume")
        m.qmp.hmp("nmi")
    attack("returning-gate-int8-nmi-at-resume", nmi_at_resume, expected="running on")

    def nmi_in_returning_gate(m):
        hit(m, "main")
        gates_return(m)
        trampoline(m, INT(13))
        stopped_at(m, "PanicGate::handle")
        m.qmp.hmp("nmi")
    attack("returning-gate-int13-nmi-in-gate", nmi_in_returning_gate, expected="running on")

    # A flow whose stack pointer lies on the fatal path's own stacks faults: a first fault.
    for name, offset in (("fatalStack", 0x1000), ("fatalStack", 0x1FF0),
                         ("doubleFaultStack", 0x400), ("doubleFaultStack", 0xFF0)):
        def setup(m, name=name, offset=offset):
            hit(m, "main")
            m.set_register("esp", m.address(name) + offset)
            plant(m, "main", UD2)
        attack("esp=%s+%#x-then-ud2" % (name, offset), setup, first=EXPECT[UD2][0],
               rows={PANIC})

    # NMIs at the first steps of the path's C++ part (a null write's), of a gate's halt (ud2 at
    # main: the panic gate's CPU::halt()) and of a run-time halt (a pure virtual call from main),
    # and a fault planted in the path's C++ part.
    def null_write_at_main(m):
        hit(m, "main")
        plant(m, "main", NULL_WRITE)

    def ud2_at_main(m):
        hit(m, "main")
        plant(m, "main", UD2)

    for where, steps, start, expected in (
            ("fatal_entry", 30, null_write_at_main,
             dict(first=NULL_WRITE_REPORT[0], cause=NULL_WRITE_REPORT[1], rows={PAGE_FAULT % 0})),
            ("cpu_halt", 24, ud2_at_main, dict(first=EXPECT[UD2][0], rows={PANIC})),
            ("fatal_halt", 24, lambda m: call_at_main(m, "__cxa_pure_virtual"),
             dict(first=r"halt: pure virtual function called", rows={PURE_VIRTUAL}))):
        for count in range(0, steps, 3):
            def setup(m, where=where, start=start, count=count):
                start(m)
                stopped_at(m, where)
                step(m, count)
                m.qmp.hmp("nmi")
            attack("nmi-after-%d-steps-of-%s" % (count, where), setup, **expected)
    for where in ("fatal_entry", "fatal_double_fault", "CrashReport::write"):
        def setup(m, where=where):
            hit(m, "main")
            plant(m, where, UD2)
            if where == "fatal_double_fault":
                overflow_at_clock(m)
            else:
                plant(m, "main", NULL_WRITE)
        if where == "fatal_double_fault":
            attack("second-ud2-in-%s-after-overflow" % where, setup, first=OVERFLOW[0],
                   cause=OVERFLOW[1], rows={PANIC, SECOND})
        else:
            attack("second-ud2-in-%s-after-null-write" % where.replace("::", "-"), setup,
                   first=NULL_WRITE_REPORT[0], cause=NULL_WRITE_REPORT[1],
                   rows={PAGE_FAULT % 0, SECOND})

    # A double fault inside the last-resort task: the fatal path's stack overflows in the
    # first fault's gate, then the last-resort task's own.
    for count in (0, 3, 8):
        def setup(m, count=count):
            hit(m, "main")
            plant(m, "main", UD2)
            stopped_at(m, "PanicGate::handle")
            m.set_register("esp", 0x10)
            stopped_at(m, "last_resort_task")
            step(m, count)
            m.set_register("esp", 0x10)
        attack("esp=0x10-after-%d-steps-of-last_resort_task" % count, setup,
               first=EXPECT[UD2][0], rows={PANIC, SECOND},
               note="a third fault: beyond what the path promises")

    # The fatal path's object damaged before the first fault.
    for name, offset, value in (("stage=gate", FATAL_PATH_STAGE, 1),
                                ("stage=report", FATAL_PATH_STAGE, 2),
                                ("stage=garbage", FATAL_PATH_STAGE, 0x41414141),
                                ("frame=garbage", FATAL_PATH_FRAME, 0x41414140),
                                ("secondFaults=12", FATAL_PATH_SECOND_FAULTS, 12),
                                ("secondFaults=-1", FATAL_PATH_SECOND_FAULTS, 0xFFFFFFFF)):
        def setup(m, offset=offset, value=value, second=name.startswith("secondFaults")):
            hit(m, "main")
            m.write(m.address("fatal_path") + offset, word(value))
            if second:
                # A second fault, in the first fault's gate.
                plant(m, "PanicGate::handle", UD2)
            plant(m, "main", UD2)
        attack("fatal_path.%s+ud2" % name, setup, first=EXPECT[UD2][0], rows={PANIC, SECOND})


def build_stack_attacks():
    """Stack pointers moved where the processor's own frame or the entry code's pushes do not
    fit, and into tables that are read-only."""
    # A clock tick on a flow with room bytes of the boot stack left, spinning with interrupts
    # on: the tick's frame or the entry code's pushes run off the stack's bottom.
    for room in (0, 8, 12, 16, 24, 40):
        def setup(m, room=room):
            hit(m, "main")
            bottom = m.address("boot_stack")
            m.write(bottom + 64, b"\xfb\xeb\xfe")  # sti; jmp .
            m.set_register("eip", bottom + 64)
            m.set_register("esp", bottom + room)
        # (Where the tick's frame and the entry's first pushes fit, the entry code's own
        # push into the guard page is a page fault that can be delivered: also an overflow.)
        attack("tick-with-%d-bytes-left" % room, setup,
               first=OVERFLOW[0] + r"|vector 14 \(page fault\) error 00000002",
               cause=r"stack overflow of boot", rows=None)

    # A null write with an unaligned stack pointer, and stack pointers at the top of the
    # address space and in the table of vectors.
    def unaligned(m):
        hit(m, "main")
        r = m.registers()
        m.write(r["esp"] - 2 - 8, m.read(r["esp"], 8))
        m.set_register("esp", r["esp"] - 10)
        plant(m, "main", NULL_WRITE)
    attack("null-write-with-unaligned-esp", unaligned, first=NULL_WRITE_REPORT[0],
           cause=NULL_WRITE_REPORT[1], rows={PAGE_FAULT % 0})
    for name, value_of in (("top-of-address-space", lambda m: 0xFFFFFFF0),
                           ("interrupt-table-top",
                            lambda m: processor_table(m, "IDT") + 64 * 8)):
        def setup(m, value_of=value_of):
            hit(m, "main")
            hit(m, "Clock::handle()", 2)
            m.set_register("esp", value_of(m))
        attack("esp=%s-in-Clock::handle" % name, setup, first=OVERFLOW[0], rows={PANIC})


DIVIDE_BY_ZERO = b"\x31\xc9\xf7\xf1"  # xor %ecx, %ecx; div %ecx
NULL_READ = b"\xa1\x00\x00\x00\x00"  # movl 0, %eax
# A recursion without end, each call with a frame of its own as the compiler builds one:
# push %ebp; movl %esp, %ebp; call back to the push.
RECURSE = b"\x55\x89\xe5\xe8\xf8\xff\xff\xff"
EXPECT[DIVIDE_BY_ZERO] = (r"vector 0 \(divide error\)", None, {PANIC})
EXPECT[NULL_READ] = (r"vector 14 \(page fault\) error 00000000", r"null pointer at 00000000",
                     {PAGE_FAULT % 0})
LABELS = {UD2: "ud2", INT(3): "int3", DIVIDE_BY_ZERO: "divide-by-zero", NULL_WRITE: "null-write",
          NULL_READ: "null-read"}
# The blue screen's row that names the vector of each planted fault.
SUMMARIES = {UD2: r"invalid opcode \(vector 6\)$", INT(3): r"breakpoint \(vector 3\)$",
             DIVIDE_BY_ZERO: r"divide error \(vector 0\)$",
             NULL_WRITE: r"page fault \(vector 14\)$", NULL_READ: r"page fault \(vector 14\)$"}
OVERFLOW_SUMMARY = r"double fault \(vector 8\)"
KERNEL_CHECK = "Error : Kernel check failed"
HALT_IN_GATE = r"halt: pure virtual function called"
EXIT_RETURNED = "exit() returned: an override of exit() must end in Activity::exit()"
EXIT_OF_ANOTHER = "exit() called on another activity's object: an activity ends itself"
EXIT_OF_MAIN = "exit() called by main's activity: main's flow ends by returning"


def in_function(name):
    """The place row of a fault in function name: the function itself, or one the compiler
    inlined it into, or the innermost of what it inlined."""
    name = re.escape(name)
    return r"at [0-9A-F]{8} in (%s, inlined into |(.*, inlined into )?%s\+0x)" % (name, name)


def cut(pattern):
    """A place row's pattern that also takes the row cut at the screen's edge after "inlined
    into ", where the innermost function's name is long."""
    return r"(%s|.{20,}, inlined into .*$)" % pattern


def innermost(name):
    """The place row of a fault in function name's own code, wherever it was inlined."""
    return r"at [0-9A-F]{8} in %s(, inlined into |\+0x|$)" % re.escape(name)


def call_of(m, where, function):
    """The instruction that calls function, as it stands at where's first instruction."""
    return b"\xe8" + ((sym(m, function) - sym(m, where) - 5) & 0xFFFFFFFF).to_bytes(4, "little")


def jump_to(address):
    return b"\xb8" + word(address) + b"\xff\xe0"  # movl $address, %eax; jmp *%eax


def free_spot(m, low, high):
    """An address in [low, high) that no sized symbol covers, with 16 zero bytes from it (as
    the image has them now): a place to plant code in data that nothing of the image uses."""
    taken = sorted((address, address + (size or 1)) for _, address, size, _ in signatures(m.image)
                   if size and address < high and address + size > low)
    spot = low
    for start, end in taken + [(high, high)]:
        while spot + 16 <= min(start, high):
            if m.read(spot, 16) == bytes(16):
                return spot
            spot += 16
        spot = max(spot, (end + 15) & ~15)
    raise MachineError("no free spot in %#x-%#x" % (low, high))


# Where a jump into data lands, by region: (name, the address, the region the report names).
DATA_REGIONS = [
    ("bss", lambda m: free_spot(m, m.address("__bss_start"), m.address("__bss_end")), "bss"),
    ("data", lambda m: free_spot(m, m.address("__readonly_end"), m.address("__bss_start")),
     "data"),
    ("read-only-data", lambda m: free_spot(m, (m.address("__text_end") + 15) & ~15,
                                           m.address("__readonly_end")), "read-only data"),
    ("boot-stack", lambda m: m.address("boot_stack") + 64, "on the stack boot"),
    ("text-memory", lambda m: 0xB8000 + 2 * 80 * 24 + 64, "text memory"),
]


def data_place(region):
    """The place row of a jump into region; one into text memory may run on beyond its end,
    to the first address that is mapped no more."""
    if region == "text memory":
        return r"(executing data at [0-9A-F]{8} \(text memory\)|at 000B[89A-F][0-9A-F]{3})$"
    return r"executing data at [0-9A-F]{8} \(%s\)$" % region


def data_fault(region):
    """What a jump onto the invalid instruction planted in region ends in: text memory is no
    RAM, and the processor runs what the screen holds there, whatever its first fault."""
    if region == "text memory":
        return dict(first=r"vector \d+ .*", rows=None)
    return dict(first=EXPECT[UD2][0], rows={PANIC}, summary=SUMMARIES[UD2])


def jump_into(where, region_of, count=1):
    """At where's count-th arrival, a jump to an invalid instruction planted in data."""
    def setup(m):
        hit(m, "main")
        if count > 1 or where != "main":
            hit(m, where, count)
        target = region_of(m)
        m.write(target, UD2)
        plant(m, where, jump_to(target))
    return setup


def moved_stack(where, count, esp_of, copy=16):
    """At where's count-th arrival, the stack pointer moved to esp_of(m), the top copy bytes
    of the stack along with it."""
    def setup(m):
        hit(m, "main")
        if count > 1 or where != "main":
            hit(m, where, count)
        esp = m.registers()["esp"]
        target = esp_of(m)
        if copy:
            m.write(target, m.read(esp, copy))
        m.set_register("esp", target)
    return setup


def recursion(where, count=1):
    def setup(m):
        hit(m, "main")
        if count > 1 or where != "main":
            hit(m, where, count)
        plant(m, where, RECURSE)
    return setup


def clone(pattern, image, prefix, **changes):
    """The kernel's attacks whose names match pattern, once more on image."""
    for a in list(ATTACKS):
        if a.image == "kernel" and re.search(pattern, a.name):
            copied = Attack(prefix + a.name, a.setup, a.first, a.cause, a.rows, a.later, a.note,
                            a.expected, image=image, place=a.place, summary=a.summary,
                            during=a.during, deep=a.deep)
            for name, value in changes.items():
                setattr(copied, name, value)
            ATTACKS.append(copied)


# The kernel's attacks on its fatal path that apply to the output test as they stand.
FATAL_PATH_ATTACKS = (r"^(second-|third-|fatal_state|fatal_frame|reportBegun|insideFault|"
                      r"screenFailed|nextSection|serial-|halt_report|cga|esp=(fatalStack|"
                      r"doubleFaultStack)\+|fatal_path\.|nmi-after-\d+-steps-of-fatal_entry|"
                      r"trap-flag|write-to-|null-write-with-unaligned|pte-crash)")


def build_output_test_attacks():
    """The output test, attacked as the kernel is: a student's first mistakes at points of its
    sequence, jumps into data, stack pointers moved, globals damaged, faults inside the
    report's own code."""
    ot = dict(image="outputtest")
    points = [("main", 1), ("spinnerWait()", 1), ("spinnerWait()", 4), ("spinnerWait()", 8)]
    for where, count in points:
        for code in (UD2, INT(3), DIVIDE_BY_ZERO, NULL_WRITE, NULL_READ):
            setup, options = planted(where, code, count, **ot)
            options.update(place=in_function(where), summary=SUMMARIES[code])
            attack("outputtest:plant-%s-%s#%d" % (LABELS[code], where.split("(")[0], count),
                   setup, options)
    # Functions of the sequence that the blue screen runs too (the channel's blue screen in
    # the Debug build): a second fault is right there.
    for where, count, rows in (("CgaChannel::blueScreen(char const*)", 1, {PANIC, SECOND}),
                               ("PrintStream::print(unsigned int, int)", 3, {PANIC, SECOND}),
                               ("CgaScreen::scroll()", 1, {PANIC, SECOND}),
                               ("CgaChannel::write(char*)", 40, {PANIC, SECOND})):
        setup, options = planted(where, UD2, count, **ot)
        options.update(rows=rows, summary=SUMMARIES[UD2])
        attack("outputtest:plant-ud2-%s#%d" % (where.split("(")[0], count), setup, options)
    for name, region_of, region in DATA_REGIONS:
        attack("outputtest:jump-into-%s-at-spinnerWait" % name,
               jump_into("spinnerWait()", region_of), place=data_place(region), **ot,
               **data_fault(region))
    attack("outputtest:recursion-in-spinnerWait", recursion("spinnerWait()"), first=OVERFLOW[0],
           cause=r"stack overflow of boot", rows={PANIC}, summary=OVERFLOW_SUMMARY,
           place=in_function("spinnerWait()"), deep=True, **ot)
    attack("outputtest:esp=boot-bottom-in-spinnerWait",
           moved_stack("spinnerWait()", 2, lambda m: m.address("boot_stack") + 8),
           first=OVERFLOW[0], cause=r"stack overflow of boot", rows={PANIC},
           summary=OVERFLOW_SUMMARY, **ot)
    attack("outputtest:esp=0x10-in-spinnerWait", moved_stack("spinnerWait()", 1, lambda m: 0x10,
                                                            copy=0),
           first=OVERFLOW[0], rows={PANIC}, **ot)
    attack("outputtest:esp=code-in-spinnerWait",
           moved_stack("spinnerWait()", 1, lambda m: m.address("main") + 0x40, copy=0),
           first=OVERFLOW[0], rows={PANIC}, **ot)

    def off_any_stack_then_ud2(m):
        moved_stack("spinnerWait()", 1, lambda m: free_spot(
            m, m.address("__bss_start"), m.address("__bss_end")) + 0x100)(m)
        m.write(m.registers()["eip"], UD2)
    attack("outputtest:esp=bss-in-spinnerWait-then-ud2", off_any_stack_then_ud2,
           first=EXPECT[UD2][0], rows={PANIC}, summary=SUMMARIES[UD2],
           place=in_function("spinnerWait()"), **ot)

    def nmi_in_spinner(m):
        hit(m, "main")
        hit(m, "spinnerWait()", 2)
        m.qmp.hmp("nmi")
    attack("outputtest:nmi-in-spinnerWait", nmi_in_spinner,
           first=r"vector 2 \(non-maskable interrupt\)", rows={PANIC},
           summary=r"non-maskable interrupt \(vector 2\)$", **ot)
    attack("outputtest:out-zeroed+null-write", *damage_then(
        lambda m: {"out": bytes(8)}, trigger=NULL_WRITE, rows={PAGE_FAULT % 0}), **ot)
    clone(FATAL_PATH_ATTACKS, "outputtest", "outputtest:")


def constructor_places(m, functions):
    """{function: the lowest address of the global constructors' code whose innermost function
    is that one}, from the line table, for those of functions that the constructors inline."""
    ranges = [(address, address + size) for name, address, size, kind in signatures(m.image)
              if kind in "tT" and size and name.startswith("_GLOBAL__sub_I")]
    lines = subprocess.run(["readelf", "--debug-dump=decodedline", m.image], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    candidates = sorted({int(fields[2], 16) for fields in (line.split() for line in lines)
                         if len(fields) >= 3 and fields[2].startswith("0x")
                         and any(start <= int(fields[2], 16) < end for start, end in ranges)})
    located = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", m.image]
                             + ["%#x" % c for c in candidates], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    places = {}
    index = 0
    while index < len(located):
        address, function = int(located[index], 16), located[index + 1]
        index += 3
        while index < len(located) and not located[index].startswith("0x"):
            index += 1
        if function in functions and function not in places:
            places[function] = address
    return places


# The constructors of the kernel's globals, the gates' first.
CONSTRUCTORS = ("PanicGate::PanicGate()", "PageFaultGate::PageFaultGate()",
                "SpuriousGate::SpuriousGate()", "Gate::Gate(int)",
                "InterruptGuardian::InterruptGuardian()", "PIC::PIC()", "Clock::Clock(int)",
                "CgaScreen::CgaScreen()", "CgaChannel::CgaChannel()",
                "PrintStream::PrintStream(OutputChannel&)",
                "ActivityScheduler::ActivityScheduler()", "Scheduler::Scheduler()")


def in_constructor(function, code):
    def setup(m):
        hit(m, "startKernel")
        places = constructor_places(m, (function,))
        if function in places:
            m.write(places[function], code)
        elif function in {text for text, _, _, kind in signatures(m.image) if kind in "tTwW"}:
            # Not inlined (a Debug build): the constructor's own code, which runs first for
            # the globals.
            plant(m, function, code)
        else:
            raise MachineError("no symbol %s among the constructors' code" % function)
    return setup


def activity_exit(change):
    """At the first activity's natural call of Activity::exit (its own object, on its own
    stack), change(m, this) makes the call a misuse."""
    def setup(m):
        hit(m, "main")
        hit(m, "Activity::exit")
        change(m, m.read_word(m.registers()["esp"] + 4))
    return setup


def exit_of_another(m, this):
    # The next call of Activity::exit, by the next activity to end, is given the first one's
    # object.
    hit(m, "Activity::exit")
    m.write(m.registers()["esp"] + 4, word(this))


def exit_by_main(m, this):
    # The call moved onto the boot stack, below main's frames: as if main's own flow, whose
    # activity this is, called it.
    target = m.address("boot_stack") + 0x1000
    m.write(target, m.read(m.registers()["esp"], 8))
    m.set_register("esp", target)


def build_kernel_path_attacks():
    """The kernel's new paths: a fault in each global constructor, jumps into data, exit()
    misused, recursions inside the clock's gate and in an activity."""
    # Before the screen's channel is constructed its gate cannot paint the gate's screen: the
    # report paints its own, with the first fault's summary.
    for function in CONSTRUCTORS:
        for code in (UD2, NULL_WRITE):
            first, cause, rows = EXPECT[code]
            # (Inside the channel's constructor its object calls the base's pure virtual
            # functions: the gate's blue screen halts, in the gate of the first fault.)
            halted = function == "CgaChannel::CgaChannel()"
            attack("constructor-%s-in-%s" % (LABELS[code], function.split("(")[0]),
                   in_constructor(function, code), first=first + "|" + HALT_IN_GATE,
                   cause=None if halted else cause, rows=rows | {SECOND, PURE_VIRTUAL},
                   summary=None if halted else SUMMARIES[code],
                   place=None if halted else innermost(function))
    setup, options = planted("_GLOBAL__sub_I.00101_panicGate", NULL_WRITE,
                             before=lambda m: hit(m, "startKernel"))
    options["rows"] = options["rows"] | {SECOND}
    attack("constructor-null-write-before-any-gate", setup, options,
           summary=SUMMARIES[NULL_WRITE], place=in_function("_GLOBAL__sub_I.00101_panicGate"))
    for name, region_of, region in DATA_REGIONS:
        attack("jump-into-%s-at-Hello::body" % name, jump_into("Hello::body", region_of),
               place=data_place(region), **data_fault(region))
    checked = r"at [0-9A-F]{8} in (.*, inlined into )?(kernelCheckFailed|Activity::)"

    def override_returns(m):
        hit(m, "main")
        plant(m, "Activity::exit", RET)
    attack("exit-override-returns", override_returns, first=r"halt: " + re.escape(EXIT_RETURNED),
           rows={KERNEL_CHECK}, summary=r"halt: " + re.escape(EXIT_RETURNED), place=checked)
    attack("exit-of-another", activity_exit(exit_of_another),
           first=r"halt: " + re.escape(EXIT_OF_ANOTHER), rows={KERNEL_CHECK},
           summary=r"halt: " + re.escape(EXIT_OF_ANOTHER), place=checked)
    attack("exit-by-main", activity_exit(exit_by_main), first=r"halt: " + re.escape(EXIT_OF_MAIN),
           rows={KERNEL_CHECK}, summary=r"halt: " + re.escape(EXIT_OF_MAIN), place=checked)
    attack("recursion-in-Clock::handle", recursion("Clock::handle()", 2), first=OVERFLOW[0],
           cause=OVERFLOW[1], rows={PANIC}, during=r"vector 32 ",
           summary=OVERFLOW_SUMMARY + r", in the gate of vector 32$",
           place=cut(in_function("Clock::handle()")), deep=True)
    # A halt (a pure virtual call, as through a half-constructed object) in code that the gate
    # and the report both run, after a first fault: a halt in the gate is reported as such, in
    # the gate of the first fault's vector, and one in the report as a fault there.
    for where in ("CgaChannel::blueScreen(int", "runStep", "CrashReport::write()"):
        def setup(m, where=where):
            hit(m, "main")
            plant(m, where, call_of(m, where, "__cxa_pure_virtual"))
            plant(m, "main", UD2)
        attack("second-pure-virtual-in-%s" % where.split("(")[0], setup,
               first=EXPECT[UD2][0] + "|" + HALT_IN_GATE, rows={PANIC, SECOND, PURE_VIRTUAL})
    attack("recursion-in-Hello::body", recursion("Hello::body"), first=OVERFLOW[0],
           cause=OVERFLOW[1], rows={PANIC}, summary=OVERFLOW_SUMMARY + "$",
           place=in_function("Hello::body()"), deep=True)


def build_uefi_attacks():
    """The images for UEFI booted with -kernel: with their text memory, and with a framebuffer
    handed over as a loader for UEFI does."""
    for framebuffer in (False, True):
        suffix = "+framebuffer" if framebuffer else ""
        image = "outputtest-efi"
        for where, code in (("main", UD2), ("spinnerWait()", DIVIDE_BY_ZERO),
                            ("main", NULL_WRITE)):
            setup, options = planted(where, code)
            options.update(place=in_function(where), summary=SUMMARIES[code])
            attack("%s%s:plant-%s-%s" % (image, suffix, LABELS[code], where.split("(")[0]),
                   setup, options, image=image, framebuffer=framebuffer,
                   rows=None if framebuffer else options["rows"])
        attack("%s%s:recursion-in-spinnerWait" % (image, suffix), recursion("spinnerWait()"),
               first=OVERFLOW[0], cause=r"stack overflow of boot", summary=OVERFLOW_SUMMARY,
               place=in_function("spinnerWait()"), deep=True, image=image,
               framebuffer=framebuffer, rows=None if framebuffer else {PANIC})
        clone(r"^second-ud2-in-(runStep|paintScreenSummary|CgaChannel::blueScreen|"
              r"CrashReport::write)", image, "%s%s:" % (image, suffix), framebuffer=framebuffer,
              **({"rows": None} if framebuffer else {}))
        image = "kernel-efi"
        setup, options = planted("Hello::body", NULL_WRITE)
        attack("%s%s:plant-null-write-Hello::body" % (image, suffix), setup, options,
               image=image, framebuffer=framebuffer, summary=SUMMARIES[NULL_WRITE],
               place=in_function("Hello::body()"), rows=None if framebuffer else options["rows"])
        attack("%s%s:recursion-in-Clock::handle" % (image, suffix),
               recursion("Clock::handle()", 2), first=OVERFLOW[0], cause=OVERFLOW[1],
               during=r"vector 32 ", deep=True, image=image, framebuffer=framebuffer,
               rows=None if framebuffer else {PANIC})
        clone(r"^second-ud2-in-(runStep|paintScreenSummary)$", image,
              "%s%s:" % (image, suffix), framebuffer=framebuffer,
              **({"rows": None} if framebuffer else {}))


def processor_table(m, name):
    """The base of the descriptor table the processor has loaded ("IDT" or "GDT")."""
    return int(re.search(r"%s=\s*([0-9a-f]+)" % name, processor_state(m)).group(1), 16)


class Deferred:
    """A symbol looked up once the machine exists (for damage_then's dictionaries)."""


def sym_later(name):
    return ("function", name)


def resolve(m, where):
    if isinstance(where, tuple) and where[0] == "function":
        return sym(m, where[1])
    return where


def observe(m, a, timeout=8.0):
    """Lets the machine run; returns (outcome, detail)."""
    # Remove every breakpoint the setup left, then run.
    for address in list(m.breakpoints):
        m.clear_break(address)
    m._resume()
    deadline = time.monotonic() + timeout
    final = None
    while time.monotonic() < deadline:
        if m.process.poll() is not None:
            return "reset", "QEMU ended (triple fault); serial %r" % m.serial_output()[-160:]
        try:
            info = m.qmp.hmp("info registers")
        except Exception:
            return "reset", "QEMU ended (triple fault)"
        # The whole line: the test may look while it is being written.
        if re.search(r"main returned -?\d+\n", m.debug_output()):
            if a.expected == "running on":
                problems = running_problems(m, info)
                if problems:
                    return "running on, damaged", "; ".join(problems)
            return "running on", "main returned: %r" % m.debug_output()[-60:]
        eflags = re.search(r"EFL=([0-9a-f]+)", info)
        if "HLT=1" in info and eflags and not int(eflags.group(1), 16) & INTERRUPT_FLAG:
            final = True
            break
        time.sleep(0.02)
    m.pause()
    registers = m.registers()
    if not final:
        text = m.serial_output()
        return "hang", "eip %#x; serial %d bytes" % (registers["eip"], len(text))
    eip = registers["eip"]
    problems = []
    if m.read(eip - 1, 1)[0] != HLT:
        problems.append("halted at %#x not behind hlt" % eip)
    row0 = m.screen().row_text(0).rstrip()
    text = m.serial_output()
    m.qmp.hmp("nmi")
    m._resume()
    time.sleep(0.2)
    if m.process.poll() is not None:
        return "reset", "after an NMI at the halt"
    m.pause()
    if m.registers()["eip"] != eip:
        problems.append("moved after NMI to %#x" % m.registers()["eip"])
    if m.serial_output() != text:
        problems.append("wrote more after NMI")
    if "*** crash report ***" not in text:
        return "no report", "serial %r; row0 %r" % (text[-200:], row0)
    if text.count("*** crash report ***") > 1:
        return "duplicated report", text
    try:
        report = parse_report(text)
    except (AssertionError, IndexError) as error:
        # A section of the report that faulted is left out, and where every section faults
        # only the short report is left: right, as long as it names the first fault.
        first = partial_report_first(text)
        if first is None:
            return "cut-off report", "%s | row0 %r" % (str(error)[:300], row0)
        report = {"first": first, "cause": None, "later": WHILE_REPORTING.findall(text),
                  "partial": True}
    if a.first is not None and not re.fullmatch(a.first, report["first"]) and not (
            report.get("partial") and same_vector(a.first, report["first"])):
        return "wrong cause", "first %r (wanted %r); cause %r" % (report["first"], a.first,
                                                                  report["cause"])
    if a.cause is not None and not report.get("partial") and (
            report["cause"] is None or not re.match(a.cause, report["cause"])):
        return "wrong cause", "cause %r (wanted %r); first %r" % (report["cause"], a.cause,
                                                                  report["first"])
    if a.rows is not None and row0 not in a.rows:
        return "wrong first row", "%r (wanted one of %r); report first %r" % (row0, sorted(a.rows),
                                                                              report["first"])
    for row, wanted in ((VECTOR_ROW, a.summary), (PLACE_ROW, a.place)):
        shown = m.screen().row_text(row).rstrip()
        if wanted is not None and not a.framebuffer and not re.match(wanted, shown):
            return "wrong summary", "row %d %r (wanted %r); report first %r" % (
                row, shown, wanted, report["first"])
    if a.during is not None and not report.get("partial") and (
            report["during"] is None or not re.match(a.during, report["during"])):
        return "wrong cause", "during %r (wanted %r)" % (report["during"], a.during)
    if a.deep and not report.get("partial") and not report["left_out"]:
        return "cut-off report", "a backtrace without frames left out: %r" % report["backtrace"]
    problems += halt_line_problems(m.debug_output(), text)
    if problems:
        return "bad halt", "; ".join(problems)
    return "ok", "%s | %s | later %d | row0 %r" % (report["first"], report["cause"],
                                                   len(report["later"]), row0)


WHILE_REPORTING = re.compile(r"^(vector \d+ \([^)]*\)|halt) at [0-9A-F]{8} while reporting$",
                             re.M)


def partial_report_first(text):
    """The first line of a report that is whole but for sections its own faults left out (the
    short report's "vector N" included); None where the report is cut off or not one."""
    lines = [line for line in text.splitlines() if not WHILE_REPORTING.fullmatch(line)]
    if lines.count("*** crash report ***") != 1 or not lines or lines[-1] != "end of crash report":
        return None
    return lines[lines.index("*** crash report ***") + 1]


def running_problems(m, info):
    """What is wrong with a kernel that ran on to the end of main after an attack it must
    survive: a report written, main's result, CR0.TS set."""
    problems = []
    if m.serial_output():
        problems.append("serial %r" % m.serial_output()[:120])
    if "main returned 0" not in m.debug_output():
        problems.append("debug console %r" % m.debug_output()[-80:])
    cr0 = re.search(r"CR0=([0-9a-f]+)", info)
    if cr0 and int(cr0.group(1), 16) & 0x8:
        problems.append("CR0.TS set")
    return problems


def same_vector(pattern, first):
    """Whether the short report's first line ("vector N") names the vector of pattern."""
    wanted, got = re.match(r"vector (\d+)", pattern), re.fullmatch(r"vector (\d+)", first)
    return wanted is not None and got is not None and wanted.group(1) == got.group(1)


# The blue screen's rows that name the first fault's vector and its place
# (platform/crash/CrashReport.cc).
VECTOR_ROW, PLACE_ROW = 2, 4
# A framebuffer handed over as a loader for UEFI would (tests/emu/test_framebuffer_interrupt_flag.py
# does the same): the information's flag for it and where its description starts
# (platform/boot/multiboot.h), and in the machine's 32 MiB far above the image, 640x400 pixels
# of 4 bytes and the copy of the information below them.
HAS_FRAMEBUFFER, FRAMEBUFFER_OFFSET = 1 << 12, 88
FRAMEBUFFER, INFORMATION_COPY = 0x01000000, 0x00F00000


def hand_over_framebuffer(m):
    """At the image's first instruction: the loader's information replaced by a copy that names
    a 32-bit framebuffer in RAM."""
    hit(m, "_start")
    information = m.read(m.registers()["ebx"], FRAMEBUFFER_OFFSET)
    flags = struct.unpack_from("<I", information)[0] | HAS_FRAMEBUFFER
    framebuffer = struct.pack("<IIIIIBBxxBBBBBB", FRAMEBUFFER, 0, 640 * 4, 640, 400, 32, 1,
                              16, 8, 8, 8, 0, 8)
    m.write(INFORMATION_COPY,
            struct.pack("<I", flags) + information[4:FRAMEBUFFER_OFFSET] + framebuffer)
    m.set_register("ebx", INFORMATION_COPY)


def run(a):
    # The other images: where CTest names them, else beside the kernel.
    image = KERNEL if a.image == "kernel" else os.environ.get(
        "%s_IMAGE" % a.image.upper(), os.path.join(os.path.dirname(KERNEL), a.image))
    with Machine(image, timeout=20, name="attack") as m:
        try:
            original = m.write

            def write(where, data):
                original(resolve(m, where), data)
            m.write = write
            if a.framebuffer:
                hand_over_framebuffer(m)
            a.setup(m)
        except MachineError as error:
            # An attack on a place this kernel does not have (its fatal path has other
            # functions and objects) does not apply to it.
            if re.match(r"no symbol |functions named like .*: \[\]$", str(error)):
                return "not applicable", str(error)
            return "setup failed", str(error)
        return observe(m, a)


def main():
    global KERNEL
    KERNEL = sys.argv[1]
    pattern = re.compile(sys.argv[2]) if len(sys.argv) > 2 else None
    build_attacks()
    counts = {}
    wrong = 0
    for a in ATTACKS:
        if pattern is not None and not pattern.search(a.name):
            continue
        try:
            outcome, detail = run(a)
        except Exception as error:  # noqa: BLE001 - one attack must not stop the loop
            outcome, detail = "harness error", "%s: %s" % (type(error).__name__, error)
            traceback.print_exc()
        counts[outcome] = counts.get(outcome, 0) + 1
        if outcome not in (a.expected, "not applicable"):
            wrong += 1
        print("%-22s %-55s %s" % (outcome, a.name, detail), flush=True)
    print("\n" + ", ".join("%s: %d" % item for item in sorted(counts.items())))
    print("total: %d, %d of them ended otherwise than expected" % (sum(counts.values()), wrong))
    return 1 if wrong or not counts else 0


if __name__ == "__main__":
    sys.exit(main())
