"""Runs gdb in batch mode with tools/kernel.gdb against a fixed copy of the kernel demo
(gdbKernelMain.cc) booted in QEMU and checks what its screen, gates and activities commands
show, on a sound machine, on one whose objects were damaged through the stub, and after a
double fault.

The scheduler is switched to non-preemptive at main, so the run takes one course: Anton
(main's flow) prints its five lines, blocks in join on Caesar, and Berta starts while
Caesar waits in the ready queue. At Berta's first instruction all three states are there.
"""

import os
import re
import unittest

from harness import TEXT_MEMORY, Machine, hand_over_gdb_stub, symbols

HERE = os.path.dirname(os.path.abspath(__file__))

IMAGE = os.environ.get("KERNEL_IMAGE", "build/tests/tools/gdb_kernel")
# The fault scenarios (tests/faults/FaultsMain.cc): a deadlock, a null write.
SCENARIOS = os.environ.get("FAULT_SCENARIOS", "build/tests/faults/fault_scenarios")
SCRIPT = os.environ.get("KERNEL_GDB", os.path.join(HERE, "..", "..", "tools", "kernel.gdb"))
GDB = os.environ.get("GDB", "gdb")

ACTIVITY = r"\s+(0x[0-9a-f]+) Hello \"(\w+)\"\s+(\w+)\s+context (0x[0-9a-f]+)"
STACK = r"\n    stack (\w+) (0x[0-9a-f]+)-(0x[0-9a-f]+) used (\d+) of (\d+) bytes"

# Each activity's slice length and the ticks left of its slice, read from the objects: Berta
# runs, Caesar is ready, Anton waits in join on Caesar.
BERTA = "scheduler.active"
CAESAR = "((struct Activity*)scheduler.readylist.head)"
ANTON = "((struct Activity*)%s->joiners.waiting.head)" % CAESAR
QUANTA = ['printf "quantum %%s %%d %%d\\n", ((struct Hello*)%s)->name, %s->sliceLength, %s->sliceLeft'
          % (activity, activity, activity) for activity in (ANTON, BERTA, CAESAR)]


# Where Berta's first instruction is reached, with the run's course fixed.
TO_BERTA = ["hbreak main", "continue", "delete", "set var scheduler.preemptive = 0",
            "hbreak Activity::startup", "continue"]
# An address that the kernel's paging leaves out: far above the image, within the memory.
UNMAPPED = 0x1FF0000
# The page table entry of text memory, from the page directory's first entry.
TEXT_MEMORY_PAGE = "((unsigned int*)(*(unsigned int*)$cr3 & ~0xfff))[0xb8]"
PYTHON_ERROR = re.compile(r"Python Exception|Error occurred in Python")


def run_gdb(machine, commands, timeout=60, image=IMAGE, env=None):
    arguments = [GDB, "-q", "-batch", "-nx", "-x", SCRIPT,
                 "-ex", "target remote %s" % machine.gdb_socket]
    for command in commands:
        arguments += ["-ex", command]
    arguments.append(image)
    result = machine.run_debugger(arguments, timeout, env=env)
    return result.stdout + result.stderr


def section(output, start, end):
    """The lines between the first line that starts with start and the next that starts with
    end."""
    lines = output.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith(start))
    last = next(i for i in range(first + 1, len(lines)) if lines[i].startswith(end))
    return lines[first:last]


class KernelGdbCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Machine(IMAGE, name="kernel-gdb", gdb_client=False, timeout=60) as machine:
            # Hardware breakpoints: the loader copies the image in after the start.
            cls.output = run_gdb(machine, TO_BERTA + [
                "echo ==screen\\n", "screen attr",
                "echo ==gates\\n", "gates",
                "echo ==activities\\n", "activities",
                "echo ==stacks\\n", "stacks",
                "echo ==end\\n",
            ] + QUANTA)

    def fail_with_output(self, message):
        self.fail("%s\ngdb said:\n%s" % (message, self.output))

    def test_screen_shows_every_row_with_its_attributes(self):
        lines = section(self.output, "==screen", "==gates")[2:-1]
        if len(lines) != 50:
            self.fail_with_output("expected 25 rows, each with its attribute line")
        rows = [re.fullmatch(r"\|(.{80})\| *(\d+)", line) for line in lines[0::2]]
        self.assertTrue(all(rows), lines)
        self.assertEqual([int(row.group(2)) for row in rows], list(range(25)))
        texts = [row.group(1).rstrip() for row in rows]
        self.assertEqual(texts, ["Anton %d" % i for i in range(5)] + [""] * 20)
        self.assertEqual(set(line.strip() for line in lines[1::2]), {"0f*80"})

    def test_gates_name_the_class_of_each_entry(self):
        lines = section(self.output, "==gates", "==activities")[1:]
        entries = {}
        rows = []
        for line in lines:
            match = re.fullmatch(r"(\d+)(?:-(\d+))?\s+(\w+)\s+(\w+) \(0x[0-9a-f]+\)", line)
            if not match:
                self.fail_with_output("not a gate line: %r" % line)
            first = int(match.group(1))
            last = int(match.group(2) or first)
            self.assertLess(first, last + 1, line)
            rows.append((match.group(3), match.group(4)))
            for vector in range(first, last + 1):
                self.assertNotIn(vector, entries, line)
                entries[vector] = (match.group(3), match.group(4))
        self.assertEqual(sorted(entries), list(range(64)))
        # Neighbouring vectors with the same gate share a row: no two rows in a row alike.
        self.assertTrue(all(a != b for a, b in zip(rows, rows[1:])), lines)
        special = {14: ("PageFaultGate", "pageFaultGate"), 32: ("Clock", "clock"),
                   39: ("SpuriousGate", "spuriousGate")}
        panic = ("PanicGate", "panicGate")
        # A gate added to every image (standardGates.cc) shows up too: any object of the image,
        # but none of the gates above at another vector.
        defined = symbols(IMAGE)
        for vector, entry in entries.items():
            if vector in special:
                self.assertEqual(entry, special[vector], vector)
            elif entry != panic:
                self.assertNotIn(entry, special.values(), vector)
                self.assertIn(entry[1], defined, vector)

    def test_activities_show_the_running_the_ready_and_the_blocked(self):
        lines = section(self.output, "==activities", "==stacks")
        text = "\n".join(lines)
        parts = re.fullmatch(
            r".*\nrunning:\n%s%s\nready queue:\n%s%s\nblocked in join:\n%s  on (0x[0-9a-f]+) "
            r"Hello \"(\w+)\"%s\nwaiting elsewhere: none\nnot started or finished: none"
            % (ACTIVITY, STACK, ACTIVITY, STACK, ACTIVITY, STACK), text, re.S)
        if not parts:
            self.fail_with_output("unexpected activities output")
        groups = parts.groups()
        running, ready, blocked = groups[0:4], groups[9:13], groups[18:22]
        stacks = {"Berta": groups[4:9], "Caesar": groups[13:18], "Anton": groups[24:29]}
        self.assertEqual(running[1:3], ("Berta", "RUNNING"))
        self.assertEqual(ready[1:3], ("Caesar", "READY"))
        self.assertEqual(blocked[1:3], ("Anton", "BLOCKED"))
        self.assertEqual(groups[22:24], (ready[0], "Caesar"))
        # Berta and Caesar have not run yet: their contexts are the ones their constructors
        # built on their own stacks, which lie at stack0 and stack1.
        addresses = symbols(IMAGE)
        for (_, name, _, context), stack in ((running, "stack0"), (ready, "stack1")):
            offset = int(context, 16) - addresses[stack]
            self.assertTrue(0 < offset < 4096, "%s's context %s is not on %s" % (name, context,
                                                                                  stack))
        # Anton was switched away from in join, on main's stack: neither of the two.
        for stack in ("stack0", "stack1"):
            self.assertFalse(0 <= int(blocked[3], 16) - addresses[stack] < 4096, stack)
        # Each on its own stack, its range and use shown; only Anton's flow has run far yet.
        for name, stack in (("Berta", "stack0"), ("Caesar", "stack1"), ("Anton", "boot")):
            found, bottom, top, used, size = stacks[name]
            self.assertEqual(found, stack, name)
            if stack != "boot":
                self.assertEqual(int(bottom, 16), addresses[stack], name)
                self.assertTrue(0 < int(used) < 64, "%s used %s bytes" % (name, used))
            self.assertEqual(int(top, 16) - int(bottom, 16), int(size), name)
        self.assertTrue(200 < int(stacks["Anton"][3]) < int(stacks["Anton"][4]), stacks["Anton"])

    def test_the_activities_have_the_kernels_quanta(self):
        # Fixed values: each slice that the clock ends is this many ticks long. None of the
        # three has been preempted yet, so each has its whole slice left.
        quanta = re.findall(r"^quantum (\w+) (\d+) (\d+)$", self.output, re.M)
        if len(quanta) != 3:
            self.fail_with_output("expected three quantum lines")
        self.assertEqual(quanta, [("Anton", "2", "2"), ("Berta", "4", "4"), ("Caesar", "10", "10")])

    def test_stacks_lists_every_stack_with_its_use(self):
        lines = section(self.output, "==stacks", "==end")[1:]
        names = [line.split()[0] for line in lines]
        self.assertEqual(sorted(names), ["boot", "doubleFaultStack", "fatalStack", "stack0", "stack1"], lines)
        for line in lines:
            self.assertRegex(line, r"^\w+ +0x[0-9a-f]+-0x[0-9a-f]+ used +\d+ of +\d+ bytes$")


# Damage a wild write or a wrong pointer leaves, one at a time, at Berta's first instruction:
# (name, the object damaged, the garbage written into it, the command, what its output must
# show). Each row puts the object back before the next.
DAMAGED = [
    ("running activity unmapped", "scheduler.active", UNMAPPED, "activities",
     [r"running:\n  %#x <unreadable at %#x>\n" % (UNMAPPED, UNMAPPED),
      r"ready queue:\n  0x[0-9a-f]+ Hello \"Caesar\" +READY ",
      r"blocked in join:\n  0x[0-9a-f]+ Hello \"Anton\" +BLOCKED "]),
    ("running activity in text memory", "scheduler.active", TEXT_MEMORY, "activities",
     [r"running:\n  %#x \(no vtable at 0x[0-9a-f]+\)" % TEXT_MEMORY,
      r"ready queue:\n  0x[0-9a-f]+ Hello \"Caesar\" +READY "]),
    ("ready queue's head unmapped", "scheduler.readylist.head", UNMAPPED + 4, "activities",
     [r"running:\n  0x[0-9a-f]+ Hello \"Berta\" +RUNNING ",
      r"ready queue:\n  (0x[0-9a-f]+) <unreadable at \1>\n"
      r"  <queue cut off: the link of \1 is unreadable at 0x[0-9a-f]+>\n"]),
    ("ready queue loops", "scheduler.readylist.head->next", "scheduler.readylist.head",
     "activities",
     [r"ready queue:\n  0x[0-9a-f]+ Hello \"Caesar\" .*\n.*\n"
      r"  <the queue loops back to its entry 1: stopped>\n",
      r"blocked in join:\n  0x[0-9a-f]+ Hello \"Anton\" +BLOCKED "]),
    ("joiners' link unmapped", "%s->joiners.waiting.head" % CAESAR, UNMAPPED + 4, "activities",
     [r"blocked in join:\n  (0x[0-9a-f]+) <unreadable at \1>  on 0x[0-9a-f]+ Hello \"Caesar\"\n"
      r"  on 0x[0-9a-f]+ Hello \"Caesar\": <queue cut off: the link of 0x[0-9a-f]+ is "
      r"unreadable at 0x[0-9a-f]+>"]),
    ("gate unmapped", "InterruptGuardian::vectorTable[3]", UNMAPPED, "gates",
     [r"\n0-2 +PanicGate +panicGate .*\n3 +<unreadable at %#x> %#x\n4-13 +PanicGate "
      % (UNMAPPED, UNMAPPED),
      r"\n14 +PageFaultGate +pageFaultGate ", r"\n\d+-63 +PanicGate +panicGate "]),
    ("stack table entry's bottom unmapped", "((unsigned int*)&__stack_table_start)[1]",
     UNMAPPED, "stacks",
     [r"\n\w+ +%#x-0x[0-9a-f]+ used <unreadable at %#x> of +\d+ bytes\n" % (UNMAPPED, UNMAPPED),
      r"\nstack0 +0x[0-9a-f]+-0x[0-9a-f]+ used +\d+ of  4096 bytes\n"]),
    ("text memory unmapped", TEXT_MEMORY_PAGE, 0, "screen",
     [r"\ntext memory <unreadable at %#x>\n" % TEXT_MEMORY]),
]


class DamagedMachine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        commands = []
        for name, target, garbage, command, _ in DAMAGED:
            commands += ["set $saved = %s" % target, "set var %s = %s" % (target, garbage),
                         "echo ==%s\\n" % name, command, "echo ==\\n",
                         "set var %s = $saved" % target]
        with Machine(IMAGE, name="kernel-gdb-damaged", gdb_client=False, timeout=60) as machine:
            cls.output = run_gdb(machine, TO_BERTA + commands)

    def test_each_command_shows_what_it_can_and_marks_the_rest(self):
        for name, _, _, command, patterns in DAMAGED:
            with self.subTest(name):
                lines = section(self.output, "==" + name, "==")
                text = "\n".join(lines) + "\n"
                for pattern in patterns:
                    self.assertRegex(text, pattern, "%s after damage: %s\ngdb said:\n%s"
                                     % (command, name, self.output))

    def test_no_python_error_escapes(self):
        self.assertNotRegex(self.output, PYTHON_ERROR)


class AfterDoubleFault(unittest.TestCase):
    """Berta's stack pointer, lowered through the stub below its stack into the guard page:
    Berta's first access to the stack faults, the exception frame cannot be pushed there
    either, and the double fault switches to the double-fault task, in which the machine
    halts."""

    @classmethod
    def setUpClass(cls):
        with Machine(IMAGE, name="kernel-gdb-double-fault", timeout=60) as machine:
            machine.run_to("main")
            machine.clear_break("main")
            machine.run_to("Activity::startup")
            cls.stack0 = machine.address("stack0")
            machine.set_register("esp", cls.stack0 - 16)
            cls.halted_esp = machine.wait_halted()["esp"]
            hand_over_gdb_stub(machine)
            cls.output = run_gdb(machine, ["activities"])

    def test_activities_shows_the_faulting_flows_stack_pointer(self):
        match = re.search(r"^the machine is in the double-fault task \((.*)\);\n"
                          r"the running activity's own is the faulting flow's esp "
                          r"\((0x[0-9a-f]+), eip 0x[0-9a-f]+\) from the normal flow's task "
                          r"state\.\nrunning:\n%s\n    guard page (0x[0-9a-f]+)-(0x[0-9a-f]+) "
                          r"below stack stack0 " % ACTIVITY, self.output, re.M)
        if not match:
            self.fail("unexpected activities output:\n%s" % self.output)
        esp = int(match.group(2), 16)
        self.assertTrue(self.stack0 - 4096 <= esp < self.stack0, "esp %#x" % esp)
        self.assertNotEqual(esp, self.halted_esp)
        self.assertEqual(match.group(4), "Berta")
        self.assertEqual((int(match.group(7), 16), int(match.group(8), 16)),
                         (self.stack0 - 4096, self.stack0))
        self.assertNotRegex(self.output, PYTHON_ERROR)


def scenario_gdb(scenario, commands, debug_log=False):
    """gdb's output on the scenario; with debug_log, the debug console's file named to gdb as
    make debug names it."""
    with Machine(SCENARIOS, append="scenario=" + scenario, name="kernel-gdb-" + scenario,
                 gdb_client=False, timeout=60) as machine:
        env = dict(os.environ, KERNEL_DEBUG_LOG=machine.debug_log) if debug_log else None
        return run_gdb(machine, commands, image=SCENARIOS, env=env)


class InTheFaultScenarios(unittest.TestCase):
    """Activities of classes in an unnamed namespace: two that wait for each other's
    semaphore while main's flow joins one of them; and a null write, after which the machine
    stops on the fatal path's own stack."""

    def test_activities_names_every_wait_and_each_class(self):
        output = scenario_gdb("deadlock", ["hbreak StallReport::report", "continue",
                                           "activities"])
        self.assertNotRegex(output, PYTHON_ERROR)
        waiting = r"  (0x[0-9a-f]+) Turn +BLOCKED +context 0x[0-9a-f]+  in \"semaphore\" " \
                  r"\(0x[0-9a-f]+\)\n    stack stack\d "
        match = re.search(r"\nrunning: none .*\nready queue: empty\nblocked in join:\n"
                          r"  0x[0-9a-f]+ Quiet +BLOCKED +context 0x[0-9a-f]+  on (0x[0-9a-f]+) "
                          r"Turn\n    stack boot .*\nwaiting elsewhere:\n%s.*\n%s.*\n"
                          r"not started or finished: none\n" % (waiting, waiting), output)
        if not match:
            self.fail("unexpected activities output:\n%s" % output)
        self.assertIn(match.group(1), match.group(2, 3))

    def test_every_stop_shows_what_the_kernel_wrote_to_the_debug_console_since_the_last(self):
        output = scenario_gdb("deadlock", ["hbreak StallReport::report", "continue", "finish",
                                           "echo ==end\\n"], debug_log=True)
        self.assertNotRegex(output, PYTHON_ERROR)
        # Nothing at the breakpoint (the kernel has written nothing there yet), the stall's
        # line at the stop after it.
        self.assertRegex(output, r"\nBreakpoint 1, StallReport::report \(\)(.*\n)+port 0xE9 since "
                                 r"the last stop:\nstalled: no activity could run for 2 s: Turn "
                                 r".*\n==end\n")
        self.assertEqual(output.count("port 0xE9 since the last stop:"), 1, output)
        self.assertEqual(output.count("stalled:"), 1, output)

    def test_after_a_crash_the_faulting_code_is_shown_not_the_fatal_stack(self):
        # Halted for good first, as a student finds the machine: gdb looks at it there.
        with Machine(SCENARIOS, append="scenario=null-write", name="kernel-gdb-null-write",
                     timeout=60) as machine:
            machine.wait_halted()
            hand_over_gdb_stub(machine)
            output = run_gdb(machine, ["activities", "echo ==crashbt\\n", "crashbt",
                                       "echo ==bt\\n", "bt 1"], image=SCENARIOS)
        self.assertNotRegex(output, PYTHON_ERROR)
        addresses = symbols(SCENARIOS)
        match = re.search(r"the machine stopped in the fatal path \(first fault\); the running "
                          r"activity's own is the faulting flow's esp \((0x[0-9a-f]+), eip "
                          r"(0x[0-9a-f]+)\) from the fault's frame\.", output)
        if not match:
            self.fail("unexpected activities output:\n%s" % output)
        esp, eip = int(match.group(1), 16), int(match.group(2), 16)
        self.assertTrue(addresses["boot_stack"] <= esp < addresses["boot_stack_top"], output)
        self.assertEqual(eip, addresses["fault_null_write_access"])
        trace = output.split("==crashbt\n")[1].split("==bt\n")
        # The checkout's path may hold spaces.
        self.assertRegex(trace[0], r"\n#0  fault_null_write \(\) at [^\n]*tests/faults/"
                                   r"faultTriggers\.S:\d+\n#1  0x[0-9a-f]+ in main \(\)", output)
        # bt itself is as it was: the registers are given back (the halt's loop, past its start).
        self.assertRegex(trace[1], r"^#0  (0x[0-9a-f]+ in )?halt_for_good \(\)", output)

    def test_after_a_halt_that_ends_its_function_the_halting_function_is_shown(self):
        # The halt's frame holds the return address of its call, which here lies behind the
        # function: looked up as it is, it names none.
        with Machine(SCENARIOS, append="scenario=halt-at-end", name="kernel-gdb-halt-at-end",
                     timeout=60) as machine:
            machine.wait_halted()
            hand_over_gdb_stub(machine)
            output = run_gdb(machine, ["crashbt 2"], image=SCENARIOS)
        self.assertNotRegex(output, PYTHON_ERROR)
        # CPU::halt() first where it was inlined into the function.
        self.assertRegex(output, r"the halt's frame at 0x[0-9a-f]+: eip 0x[0-9a-f]+, .*\n"
                                 r"(#0  (0x[0-9a-f]+ in )?CPU::halt \(\) at [^\n]*\n)?"
                                 r"#[01]  (0x[0-9a-f]+ in )?haltAtTheEnd \(\) at [^\n]*"
                                 r"tests/faults/FaultsMain\.cc:\d+\n", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
