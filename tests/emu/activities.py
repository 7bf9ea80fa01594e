"""What the activity tests share: reading printed lines and measuring stack use."""

import re

# Filled into the activity stacks before they are used; what still holds it afterwards was
# never touched.
PAINT = 0xA5

# QEMU advances its clock by 2^3 ns per instruction: timer ticks land at fixed instruction
# counts, so a run interleaves the same way every time.
DETERMINISTIC_TIME = ["-icount", "shift=3,sleep=off"]

LINE = re.compile(r"([A-Za-z]+) (\d+)")


def parse_lines(lines, names, count):
    """Checks that every line is one whole "Name i" line and that each name's counters run
    0, 1, ... count-1 in order, none lost or doubled. Returns a list of problems."""
    problems = []
    seen = {name: [] for name in names}
    for number, line in enumerate(lines):
        match = LINE.fullmatch(line)
        if not match or match.group(1) not in seen:
            problems.append("line %d is not a whole line: %r" % (number, line))
            continue
        seen[match.group(1)].append(int(match.group(2)))
    for name, counters in seen.items():
        if counters != list(range(count)):
            problems.append("%s printed %s" % (name, counters))
    return problems


# The attribute of the demo's lines: white on black.
LINE_ATTRIBUTE = 0x0F


def printed_lines(screen):
    """What holds for the kernel's screen after main has returned, whatever its activities and
    whatever they print: lines from the top row on, without gaps, white on black, the cursor
    below them, and where lines read "Name i", each name's counters running 0, 1, ... in order,
    none lost or doubled. Returns (the counters by name in the order the names first appear, a
    list of problems)."""
    lines = [line for line in screen.lines() if line]
    problems = []
    if not lines:
        problems.append("the screen shows no lines")
    if screen.lines()[:len(lines)] != lines:
        problems.append("the lines do not start at the top without gaps")
    seen = {}
    for line in lines:
        match = LINE.fullmatch(line)
        if match:
            seen.setdefault(match.group(1), []).append(int(match.group(2)))
    for name, counters in seen.items():
        if counters != list(range(len(counters))):
            problems.append("%s printed %s" % (name, counters))
    for row in range(min(len(lines), len(screen.lines()))):
        if set(screen.row_attrs(row)) != {LINE_ATTRIBUTE}:
            problems.append("row %d is not all white on black" % row)
    if screen.cursor != (0, len(lines)):
        problems.append("the cursor is at %s, not below the lines" % (screen.cursor,))
    if problems:
        problems.append(screen.render())
    return seen, problems


def lines_by_activity(lines, expected):
    """Takes the screen's lines apart by activity: expected maps each name to the lines it
    prints, in order. Returns ({name: its lines as shown}, the names in the order of their
    first lines, a list of problems: a line of no activity (torn, or not in the table), an
    activity's lines out of order, lost or doubled)."""
    owner = {}
    for name, own in expected.items():
        for line in own:
            owner.setdefault(line, name)
    shown = {name: [] for name in expected}
    order = []
    problems = []
    for number, line in enumerate(lines):
        name = owner.get(line)
        if name is None:
            problems.append("line %d is no activity's whole line: %r" % (number, line))
            continue
        shown[name].append(line)
        if name not in order:
            order.append(name)
    for name, own in expected.items():
        if shown[name] != own:
            problems.append("%s printed %s, not %s" % (name, shown[name], own))
    return shown, order, problems


def interleaves(lines):
    """True if some activity's lines are not all in one block."""
    names = [LINE.fullmatch(line).group(1) for line in lines if LINE.fullmatch(line)]
    blocks = [name for index, name in enumerate(names) if index == 0 or names[index - 1] != name]
    return len(blocks) > len(set(names))


def paint_stacks(machine, stacks, size):
    for stack in stacks:
        machine.write(stack, bytes([PAINT]) * size)


def stack_high_water(machine, stack, size):
    """Bytes of the stack ever used: it grows down from its top, so count from the bottom up
    to the first byte that lost the paint."""
    contents = machine.read(machine.address(stack), size)
    untouched = 0
    while untouched < size and contents[untouched] == PAINT:
        untouched += 1
    return size - untouched
