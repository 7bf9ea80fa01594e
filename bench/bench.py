"""The driver of make bench: counts the kernel's instructions in QEMU and prints one table.

Boots each benchmark image twice under -icount shift=0,sleep=off, where the guest's time-stamp
counter advances by exactly one per executed instruction, and fails unless both runs report the
same figures. Adds the kernel image's way from its entry to main (the emulator's own count of
executed instructions at two breakpoints), the switch routine's length from the disassembly, the
images' sizes, and the divisors ratio of bench/divisors. Writes everything to one JSON file,
one number per key.

Standard library and the emulator harness (tests/emu/harness.py) only.
"""

import argparse
import json
import os
import re
import subprocess
import sys

ICOUNT = ["-icount", "shift=0,sleep=off"]
RUNS = 2
TIMEOUT = 120

# Rows of the table: JSON key stem, description, floor keys (without, with the cursor ports),
# target (at most), or None.
OUTPUT_ROWS = [
    ("print_char", "out.print(text): per printable character", 60),
    ("newline", "out.print(\"\\n\"): per line feed", None),
    ("scroll", "out.print(\"\\n\") on the bottom row: per scroll", None),
    ("print_int", "out.print(1234567890, 10)", None),
    ("blue_screen", "blueScreen(message)", None),
]
TIMER_TICK_TARGET = None
TIMER_TO_SWITCH_TARGET = 250
SWITCH_ROUTINE_TARGET = 20


def fail(message):
    sys.exit("bench: " + message)


def load_harness(folder):
    sys.dont_write_bytecode = True
    sys.path.insert(0, folder)
    import harness  # noqa: E402  (the folder comes from the command line)

    return harness


def parse_report(text):
    """{key: (instructions, operations)} and {key: spread} from the image's report."""
    results, spreads = {}, {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "result":
            results[parts[1]] = (int(parts[2]), int(parts[3]))
        elif len(parts) == 4 and parts[0] == "spread":
            spreads[parts[1]] = (int(parts[2]), int(parts[3]))
    if "bench done" not in text:
        fail("the benchmark image did not finish its report:\n" + text)
    return results, spreads


def run_bench_image(harness, image):
    """One boot of a benchmark image up to haltAfterMain; its report, parsed."""
    with harness.Machine(image, extra_args=ICOUNT, timeout=TIMEOUT,
                         name=os.path.basename(image)) as machine:
        machine.run_to("haltAfterMain")
        return parse_report(machine.debug_output())


def count_entry_to_main(harness, image):
    """Instructions from the image's _start up to (not including) main's first one, as the
    emulator counts them itself: its instruction counter at two breakpoints."""
    with harness.Machine(image, extra_args=ICOUNT, timeout=TIMEOUT,
                         name=os.path.basename(image)) as machine:
        machine.run_to("_start")
        at_start = machine.qmp.execute("query-replay")["icount"]
        machine.run_to("main")
        at_main = machine.qmp.execute("query-replay")["icount"]
        return at_main - at_start


def disassembly(harness, image, symbol):
    """The instructions of one function, by its symbol's address and size."""
    # By its raw or its demangled name: clang compiles freestanding code's main as _Z4mainv.
    for name, demangled, start, size, _ in harness.symbol_table(image):
        if symbol in (name, demangled) and size is not None:
            break
    else:
        fail("no symbol %s with a size in %s" % (symbol, image))
    listing = subprocess.run(
        ["objdump", "-d", "--no-show-raw-insn", "--start-address=%#x" % start,
         "--stop-address=%#x" % (start + size), image],
        check=True, capture_output=True, text=True).stdout
    return [line.split("\t", 1)[1].strip() for line in listing.splitlines()
            if re.match(r"^\s+[0-9a-f]+:\t", line)]


def instructions_before(harness, image, symbol, mnemonic):
    for index, instruction in enumerate(disassembly(harness, image, symbol)):
        if instruction.split()[0] == mnemonic:
            return index
    fail("no %s in %s of %s" % (mnemonic, symbol, image))


def image_sizes(image):
    output = subprocess.run(["size", image], check=True, capture_output=True, text=True).stdout
    text, data, bss = (int(field) for field in output.splitlines()[1].split()[:3])
    return text, data, bss


def divisors_ratio(json_path, program, command):
    """The ratio from bench/divisors, timed again only when its result is missing or older than
    its program: it is host wall time, the one figure that differs from run to run."""
    fresh = (os.path.exists(json_path)
             and os.path.getmtime(json_path) >= os.path.getmtime(program))
    if fresh:
        with open(json_path, encoding="utf-8") as source:
            report = json.load(source)
        if "divisors_ratio" in report:
            print("divisors: reusing %s (delete it to time the routines again)" % json_path)
            return report["divisors_ratio"]
    print("divisors: timing the routines (about a minute) ...", flush=True)
    done = subprocess.run(command, check=False)
    if done.returncode != 0:
        fail("the divisors benchmark failed")
    with open(json_path, encoding="utf-8") as source:
        return json.load(source)["divisors_ratio"]


def repeated(what, measure):
    """Runs measure RUNS times; its results must be identical."""
    results = [measure() for _ in range(RUNS)]
    for other in results[1:]:
        if other != results[0]:
            fail("%s differs between runs:\n%r\n%r" % (what, results[0], other))
    return results[0]


def per_operation(results, key):
    instructions, operations = results[key]
    return instructions / operations


def number(value):
    if isinstance(value, float) and not value.is_integer():
        return round(value, 2)
    return int(value)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harness", required=True)
    parser.add_argument("--bench-image", action="append", required=True,
                        help="VARIANT=PATH; the first is the inlined one")
    parser.add_argument("--image", action="append", default=[], help="NAME=PATH")
    parser.add_argument("--divisors-json", required=True)
    parser.add_argument("--divisors-program", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--divisors-command", nargs=argparse.REMAINDER, required=True)
    arguments = parser.parse_args(argv[1:])

    harness = load_harness(arguments.harness)
    variants = [entry.split("=", 1) for entry in arguments.bench_image]
    images = dict(entry.split("=", 1) for entry in arguments.image)
    if "kernel" not in images:
        fail("--image kernel=PATH is needed")

    reports = {}
    for variant, image in variants:
        print("bench: %s, %d runs of %s" % (variant, RUNS, image), flush=True)
        reports[variant] = repeated(variant + " benchmark image", lambda: run_bench_image(
            harness, image))
        for key, (spread, _) in reports[variant][1].items():
            if spread != 0:
                fail("the samples of %s in %s differ by %d instructions" % (key, variant, spread))
    print("bench: kernel, %d runs from _start to main" % RUNS, flush=True)
    kernel_entry = repeated("the kernel's entry to main",
                            lambda: count_entry_to_main(harness, images["kernel"]))

    # The in-guest way from the entry to main, checked against the emulator's own count: the
    # image's counter readings enclose main's instructions before its first rdtsc as well.
    inlined_variant, inlined_image = variants[0]
    guest_entry = reports[inlined_variant][0]["entry_to_main"][0]
    host_entry = count_entry_to_main(harness, inlined_image)
    prologue = instructions_before(harness, inlined_image, "main", "rdtsc")
    if guest_entry != host_entry + prologue:
        fail("entry to main: the image counted %d, the emulator %d + %d before main's reading"
             % (guest_entry, host_entry, prologue))

    switch_routine = len(disassembly(harness, images["kernel"], "switchContext"))
    ratio = divisors_ratio(arguments.divisors_json, arguments.divisors_program,
                           arguments.divisors_command)

    figures = {}
    names = [variant for variant, _ in variants]
    for index, variant in enumerate(names):
        results = reports[variant][0]
        suffix = "" if index == 0 else "_" + variant.replace("-", "")
        for stem, _, _ in OUTPUT_ROWS:
            figures[stem + suffix + "_instr"] = per_operation(results, stem)
            figures[stem + "_floor_noport" + suffix + "_instr"] = per_operation(
                results, stem + "_floor_noport")
            figures[stem + "_floor" + suffix + "_instr"] = per_operation(results, stem + "_floor")
        # A software interrupt executes its int instruction besides the stub-to-iret path.
        figures["empty_interrupt" + suffix + "_instr"] = per_operation(
            results, "empty_interrupt_int") - 1
        figures["timer_tick" + suffix + "_instr"] = per_operation(results, "timer_tick")
        figures["timer_to_switch" + suffix + "_instr"] = per_operation(results, "timer_to_switch")
        figures["bench_entry_to_main" + suffix + "_instr"] = per_operation(
            results, "entry_to_main")
    figures["switch_routine_instr"] = switch_routine
    figures["entry_to_main_instr"] = kernel_entry
    sizes = {}
    for name, image in list(images.items()) + [("bench_" + v.replace("-", ""), p)
                                               for v, p in variants]:
        sizes[name] = image_sizes(image)
        text, data, bss = sizes[name]
        figures[name + "_text_bytes"] = text
        figures[name + "_data_bytes"] = data
        figures[name + "_bss_bytes"] = bss
        figures[name + "_image_bytes"] = text + data + bss
    figures["divisors_ratio"] = ratio
    figures = {key: number(value) for key, value in figures.items()}
    figures["divisors_ratio"] = ratio

    print_table(figures, names, sizes, kernel_entry, prologue)
    with open(arguments.json, "w", encoding="utf-8") as out:
        json.dump(figures, out, indent=1, sort_keys=True)
        out.write("\n")
    print("written to %s" % arguments.json)
    return 0


def print_table(figures, names, sizes, kernel_entry, prologue):
    other = "_" + names[1].replace("-", "")

    def cell(value):
        return "%.2f" % value if isinstance(value, float) else str(value)

    def gain(inlined, outlined):
        return "%.1f%%" % (100.0 * (outlined - inlined) / outlined) if outlined else ""

    header = ("%-48s %10s %11s %7s %10s %11s %7s"
              % ("guest instructions (identical in %d runs)" % RUNS, names[0], names[1],
                 "saved", "floor", "floor+ports", "target"))
    print()
    print(header)
    print("-" * len(header))

    def row(label, key, floors=("", ""), target=None):
        inlined, outlined = figures[key + "_instr"], figures[key + other + "_instr"]
        mark = ""
        if target is not None:
            mark = "<=%d %s" % (target, "ok" if inlined <= target else "MISSED")
        print("%-48s %10s %11s %7s %10s %11s %7s"
              % (label, cell(inlined), cell(outlined), gain(inlined, outlined),
                 floors[0], floors[1], mark))

    for stem, label, target in OUTPUT_ROWS:
        row(label, stem, (cell(figures[stem + "_floor_noport_instr"]),
                          cell(figures[stem + "_floor_instr"])), target)
    empty = cell(figures["empty_interrupt_instr"])
    row("timer tick, no switch: entry stub to iret", "timer_tick", ("", empty))
    row("timer tick to the other activity's code", "timer_to_switch", ("", empty),
        TIMER_TO_SWITCH_TARGET)
    row("entry to main: bench image (rdtsc in the guest)", "bench_entry_to_main")
    switch = figures["switch_routine_instr"]
    print("%-48s %10s %11s %7s %10s %11s %7s"
          % ("switchContext (static count, no branches)", switch, "", "", "", "",
             "<=%d %s" % (SWITCH_ROUTINE_TARGET,
                          "ok" if switch <= SWITCH_ROUTINE_TARGET else "MISSED")))
    print("%-48s %10s" % ("entry to main: kernel image (emulator's count)", kernel_entry))
    print()
    print("saved: what inlining saves (the primitives inlined and link-time optimisation, against")
    print("a unit-by-unit build calling the primitives). floor: a writer that stores the")
    print("cell and keeps its own cursor; floor+ports: the same with the cursor's 4+4 port")
    print("accesses per character (both %s). Interrupt rows: floor+ports is an interrupt" % names[0])
    print("through a gate that does nothing. The bench image's entry to main counts main's %d"
          % prologue)
    print("instructions before its reading too (checked against the emulator's count).")
    print()
    print("%-48s %10s %11s %7s %10s" % ("image sizes (bytes)", "text", "data", "bss", "total"))
    for name, (text, data, bss) in sizes.items():
        print("%-48s %10d %11d %7d %10d" % (name, text, data, bss, text + data + bss))
    print()
    print("%-48s %10s  (host wall time: assembly / C++, the only figure that varies)"
          % ("divisors ratio", figures["divisors_ratio"]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
