"""Boots the interrupt scenario image once per scenario and checks what the machine shows.

usage: test_interrupt_scenarios.py IMAGE GROUP
GROUP is one of: vectors (`int n` on the vectors that frames does not prove, and one of each
kind), faults (real exceptions and page faults at chosen addresses), spurious (spurious and
real line-7 requests), frames (every vector's way in and out leaves the interrupted code's
registers and stack as they were).

A panic must pass through the gate that paints its blue screen and end with the screen
painted, interrupts off and the processor halted in that gate or in the halt primitive it
calls (which the optimiser may or may not have inlined) -- and stay so. A reset or triple fault ends QEMU (-no-reboot),
which fails the scenario.
"""

import collections
import concurrent.futures
import os
import sys
import tempfile
import time
import unittest

from harness import ROWS, Machine, blue_screen_problems, function_ranges, halt_line_problems

IMAGE = None
PANIC_TEXT = "Error : Panic: Illegal Trap/Interrupt!"
PAGE_FAULT_TEXT = "Error : Panic! PageFault at address: "
GATED_VECTORS = (14, 39)
# Where every gate that stops the machine halts (platform/crash/fatalHalt.h).
HALT_PRIMITIVE = "halt_for_good"
# How QEMU's trace names a write to the master controller's command port, 0x20.
MASTER_COMMAND = "pic_ioport_write master 1 addr 0x0"
# The master's vector base as our start-up writes it (ICW2): marks where our writes begin;
# the firmware programs the controllers before us.
OUR_MASTER_ICW2 = "pic_ioport_write master 1 addr 0x1 val 0x20"
SPURIOUS_LINES = [
    "line 1: spurious requests change nothing.",
    "line 2: spurious requests change nothing.",
    "line 3: spurious requests change nothing.",
    "after 10000 more: still here.",
]


def boot(scenario, image=None, **options):
    """A machine that runs the scenario. QEMU puts the image's path, unquoted, before the
    appended text: the image takes the scenario from after the last "scenario=", so a path
    with spaces (or with that very word) cannot shift it."""
    return Machine(image or IMAGE, append="scenario=" + scenario,
                   name="interrupts-" + scenario.replace(" ", "-"), **options)


def panic_problems(scenario, text, gate):
    """Boots the scenario and returns what is wrong with its panic; an empty list if nothing."""
    ranges = function_ranges(IMAGE)
    halting = ranges[gate] + ranges.get(HALT_PRIMITIVE, [])
    with boot(scenario, timeout=30) as machine:
        # A scenario that misses the gate returns from main: stop there as well, at once.
        machine.break_at(gate)
        machine.break_at("haltAfterMain")
        if machine.cont() != machine.address(gate):
            return ["never reached %s; debug console: %r" % (gate, machine.debug_output())]
        machine.clear_break("haltAfterMain")
        _, screen, problems = machine.halted_for_good(within=halting)
        problems += blue_screen_problems(screen, text, summary=[])
        problems += halt_line_problems(machine.debug_output(), machine.serial_output())
        if problems:
            problems.append("\n" + screen.render())
        return problems


# The vectors whose way in the frames scenario does not take: `int n` on those whose exception
# pushes an error code (the frames scenario raises 11-14 as real exceptions instead).
NOT_IN_FRAMES = (8, 10, 11, 12, 13, 17, 21, 29, 30)
# The frames scenario proves that every other vector's entry reaches the gate of its own
# number; one vector of each remaining kind proves that an ungated one reaches the panic:
# an exception without an error code, a master and a slave controller line, a software vector.
ONE_OF_EACH_KIND = (0, 32, 47, 63)


class Vectors(unittest.TestCase):
    def test_vectors_without_a_gate_end_in_the_panic_screen(self):
        vectors = sorted(set(NOT_IN_FRAMES + ONE_OF_EACH_KIND) - set(GATED_VECTORS))
        started = time.monotonic()
        # Two machines at a time: the test machines have two cores, shared with others.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = pool.map(
                lambda vector: panic_problems("int %d" % vector, PANIC_TEXT, "PanicGate::handle"),
                vectors)
            for vector, problems in zip(vectors, results):
                with self.subTest(vector=vector):
                    self.assertEqual(problems, [])
        print("%d vectors in %.1f s" % (len(vectors), time.monotonic() - started))

    def test_int_14_reaches_the_page_fault_gate(self):
        # No page fault happened yet: CR2 holds its reset value 0.
        self.assertEqual(panic_problems("int 14", PAGE_FAULT_TEXT + "0x00000000",
                                        "PageFaultGate::handle"), [])

    def test_int_39_returns_without_a_trace(self):
        with boot("int 39", timeout=30) as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            screen = machine.screen()
            self.assertEqual(machine.debug_output(), "returned\nmain returned 0\n")
            self.assertEqual(screen.lines(), ["int 39"] + [""] * (ROWS - 1))
            self.assertEqual(screen.cursor, (0, 1))


class Faults(unittest.TestCase):
    def test_exceptions_end_in_the_panic_screen(self):
        for scenario in ("divide-error", "invalid-opcode", "protection-fault"):
            with self.subTest(scenario=scenario):
                self.assertEqual(panic_problems(scenario, PANIC_TEXT, "PanicGate::handle"), [])

    def test_page_faults_show_their_address(self):
        for address in ("0x00000000", "0x12345678", "0x9ABCDEF0"):
            with self.subTest(address=address):
                self.assertEqual(panic_problems("page-fault " + address,
                                                PAGE_FAULT_TEXT + address,
                                                "PageFaultGate::handle"), [])


def master_commands_after_start_up(machine):
    """The values our code wrote to the master's command port, after the start-up's ICW2."""
    log = machine.trace_log()
    ours = log[log.index(OUR_MASTER_ICW2) + 1:]
    return [line.split()[-1] for line in ours if line.startswith(MASTER_COMMAND)]


def master_state(machine):
    """The master controller's registers, e.g. {"irr": 0, "imr": 0x7f, "isr": 0x80}."""
    for line in machine.qmp.hmp("info pic").splitlines():
        if line.startswith("pic0:"):
            fields = dict(field.split("=") for field in line.split()[1:])
            return {name: int(fields[name], 16) for name in ("irr", "imr", "isr")}
    raise AssertionError("no master controller in 'info pic'")


class Spurious(unittest.TestCase):
    def test_spurious_requests_change_nothing_and_end_no_interrupt(self):
        # QEMU's controller never delivers a truly spurious request; `int $39` reaches the gate
        # exactly as one does: at vector 39 with nothing in service.
        with boot("spurious", timeout=20, trace_events=["pic_ioport_write"]) as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            screen = machine.screen()
            self.assertEqual(screen.lines(), SPURIOUS_LINES + [""] * (ROWS - len(SPURIOUS_LINES)))
            for row in range(len(SPURIOUS_LINES)):
                self.assertEqual(set(screen.row_attrs(row)), {0x0F}, "row %d" % row)
            self.assertEqual(screen.cursor, (0, len(SPURIOUS_LINES)))
            self.assertEqual(machine.debug_output(), "spurious done\nmain returned 0\n")
            # Each of the 10006 requests read the in-service register (0x0b) and, finding
            # nothing in service, sent no end of interrupt (0x20); the end-of-interrupt check
            # reads nothing after a gate that asked for the end.
            self.assertEqual(collections.Counter(master_commands_after_start_up(machine)),
                             {"0xb": 10006})
            self.assertEqual(master_state(machine)["isr"], 0)

    def test_the_scenario_is_found_behind_a_path_with_spaces(self):
        with tempfile.TemporaryDirectory() as folder:
            confusing = os.path.join(folder, "with space scenario=int 3", "image")
            os.mkdir(os.path.dirname(confusing))
            os.symlink(os.path.abspath(IMAGE), confusing)
            with boot("spurious", image=confusing, timeout=20) as machine:
                self.assertEqual(machine.run_to_main_result(), 0)
                self.assertEqual(machine.debug_output(), "spurious done\nmain returned 0\n")
                self.assertEqual(machine.screen().lines()[:len(SPURIOUS_LINES)], SPURIOUS_LINES)

    def test_a_real_line_7_request_is_ended(self):
        # The parallel port at 0x378 raises line 7 on the master: a real request at vector 39,
        # with its in-service bit set.
        with boot("parallel", parallel="null", timeout=10,
                  trace_events=["pic_ioport_write"]) as machine:
            machine.break_at("SpuriousGate::handle")
            for request in (1, 2):
                machine.cont()
                state = master_state(machine)
                self.assertEqual(state["isr"], 0x80, "request %d in service" % request)
                self.assertEqual(state["imr"], 0x7F, "only line 7 open")
            machine.clear_break("SpuriousGate::handle")
            self.assertEqual(machine.run_to_main_result(), 0)
            self.assertEqual(master_state(machine)["isr"], 0)
            # The second request arrived at all only because the first one was ended.
            self.assertEqual(machine.debug_output(), "parallel done\nmain returned 0\n")
            self.assertEqual(machine.screen().lines()[:2],
                             ["request 1 on line 7 served", "request 2 on line 7 served"])
            self.assertEqual(master_commands_after_start_up(machine),
                             ["0xb", "0x20"] * 2)


class Frames(unittest.TestCase):
    def test_every_way_in_and_out_leaves_registers_and_stack_as_they_were(self):
        # All vectors without an error code by `int n`; those with one (11-14) by the real
        # exception, whose gate repairs the cause and returns.
        with boot("frames", timeout=10) as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            lines = machine.debug_output().splitlines()
            self.assertEqual(lines[-2:], ["frames ok", "main returned 0"], "\n".join(lines))
            self.assertEqual(len(lines), 54 + 4 + 2)
            self.assertEqual([line for line in lines if not line.endswith(": ok")],
                             ["frames ok", "main returned 0"])


GROUPS = {"vectors": Vectors, "faults": Faults, "spurious": Spurious, "frames": Frames}


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in GROUPS:
        sys.exit("usage: test_interrupt_scenarios.py IMAGE %s" % "|".join(GROUPS))
    IMAGE = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[sys.argv[2]])
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    print("%s: %.1f s" % (sys.argv[2], time.monotonic() - started))
    sys.exit(0 if result.wasSuccessful() else 1)
