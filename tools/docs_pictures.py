#!/usr/bin/env python3
"""Draws the pictures of docs/ARCHITECTURE.md from a linked kernel image: its memory map, the
interrupt frame that the entry code leaves for guardian and the crash report, and the switch
frame of a new activity. Usage: tools/docs_pictures.py IMAGE FOLDER (make docs), or
tools/docs_pictures.py --check IMAGE FOLDER (make docs-check): draws them into a folder of its
own and names each picture in FOLDER that differs from what it drew.

Everything drawn is read from the image: the sections and symbols with objdump and nm, the
table of stacks from its .stack_table section, the structures' layouts from its debug
information with gdb. What the code says only in words (who pushes which word of a frame, what
a fresh stack's words hold) is in the tables below, keyed by the structures' field names: a
field the tables do not know stops the drawing, so a picture never silently shows an old
layout. Addresses depend on the compiler and its options, and on every line of code and every
global: the committed pictures are drawn from the default build (GCC, build/), and make
docs-check compares them with that build's (the continuous integration runs it after the tests).
The frames hold no address, only the structures' offsets: the tests compare those two pictures
in every configuration (make test).
"""

import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PAGE = 4096

# Where the page map's fixed parts come from in the sources, for the two values the image does
# not hold as symbols.
TEXT_MEMORY_SOURCE = os.path.join(ROOT, "platform", "text", "textScreen.h")
ACTIVITY_SOURCE = os.path.join(ROOT, "thread", "Activity.cc")

PICTURES = ("kernel-memory-map.svg", "interrupt-frame.svg", "switch-frame.svg")

# The interrupt frame (platform/interrupts/interruptFrame.h), per field: who put it there.
FRAME_WRITERS = {
    "gs": "interrupt_common", "fs": "interrupt_common", "es": "interrupt_common",
    "ds": "interrupt_common",
    "edi": "pushal", "esi": "pushal", "ebp": "pushal", "esp": "pushal", "ebx": "pushal",
    "edx": "pushal", "ecx": "pushal", "eax": "pushal",
    "vector": "entry stub",
    "errorCode": "processor or entry stub",
    "eip": "processor", "cs": "processor", "eflags": "processor",
}
FRAME_NOTES = {
    "esp": "interrupt_common: esp before pushal; the fatal path: the flow's",
    "vector": "interrupt_entry_<n> pushes n",
    "errorCode": "the processor's, or a dummy 0",
    "eip": "where the interrupted code goes on",
}
WRITER_COLOURS = {
    "processor": "#fde2c4", "processor or entry stub": "#fdf0c4", "entry stub": "#e4f1c9",
    "pushal": "#d5e6f7", "interrupt_common": "#e6dcf3",
}

# A fresh activity's stack (thread/Activity.cc, FreshStack), per field: the word its
# constructor writes there, and why.
FRESH_VALUES = {
    "switchFrame.edi": ("0", "popped by switchContext"),
    "switchFrame.esi": ("0", "popped by switchContext"),
    "switchFrame.ebx": ("0", "popped by switchContext"),
    "switchFrame.ebp": ("0", "popped by switchContext: ends the backtrace"),
    "switchFrame.returnAddress": ("&Activity::startup", "switchContext's ret enters startup"),
    "startupReturnAddress": ("0", "startup never returns"),
    "startupArgument": ("this", "startup(Activity* self)"),
}

GDB_LAYOUT = r'''
import gdb, json
def flat(type_, offset, prefix):
    found = []
    for field in type_.strip_typedefs().fields():
        name = prefix + field.name
        position = offset + field.bitpos // 8
        inner = field.type.strip_typedefs()
        if inner.code == gdb.TYPE_CODE_STRUCT:
            found += flat(inner, position, name + ".")
        else:
            found.append([name, position, inner.sizeof])
    return found
result = {}
for name in NAMES:
    type_ = gdb.lookup_type(name)
    result[name] = {"size": type_.sizeof, "fields": flat(type_, 0, "")}
print("LAYOUT " + json.dumps(result))
'''


class DrawingError(Exception):
    pass


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def structures(image, names):
    """{name: {"size", "fields": [[field, offset, size], ...]}} from the debug information."""
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        script.write("NAMES = %r\n%s" % (names, GDB_LAYOUT))
        script.flush()
        output = run([os.environ.get("GDB", "gdb"), "-batch", "-nx", "-x", script.name, image])
    for line in output.splitlines():
        if line.startswith("LAYOUT "):
            return json.loads(line[len("LAYOUT "):])
    raise DrawingError("gdb gave no layout of %s: %s" % (", ".join(names), output))


def sections(image):
    """[(name, start, size)] of the sections loaded into memory, by address."""
    found = []
    for line in run(["objdump", "-h", image]).splitlines():
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            name, size, address = parts[1], int(parts[2], 16), int(parts[3], 16)
            if address != 0 and size != 0:
                found.append((name, address, size))
    return sorted(found, key=lambda section: section[1])


def symbols(image):
    """{name: (address, size or None)} of the image, names demangled."""
    found = {}
    for line in run(["nm", "-C", "-S", "--defined-only", image]).splitlines():
        match = re.match(r"^([0-9a-f]+) (?:([0-9a-f]+) )?\w (.+)$", line)
        if match:
            found[match.group(3)] = (int(match.group(1), 16),
                                     int(match.group(2), 16) if match.group(2) else None)
    return found


def section_bytes(image, name):
    return subprocess.run(["objcopy", "-O", "binary", "--only-section=" + name, image,
                           "/dev/stdout"], check=True, capture_output=True).stdout


def stack_table(image, section_list, symbol_table):
    """[(name, bottom, size)] from the image's .stack_table, names from .rodata."""
    start = symbol_table["__stack_table_start"][0]
    end = symbol_table["__stack_table_end"][0]
    loaded = {name: (address, section_bytes(image, name)) for name, address, _ in section_list
              if name in (".stack_table", ".rodata")}
    table_address, table = loaded[".stack_table"]
    rodata_address, rodata = loaded[".rodata"]
    stacks = []
    for entry in range(start - table_address, end - table_address, 12):
        name_at, bottom, size = (int.from_bytes(table[entry + 4 * i:entry + 4 * i + 4], "little")
                                 for i in range(3))
        text = rodata[name_at - rodata_address:].split(b"\0")[0].decode("ascii")
        stacks.append((text, bottom, size))
    return sorted(stacks, key=lambda stack: stack[1])


def text_memory_address():
    with open(TEXT_MEMORY_SOURCE) as source:
        match = re.search(r"MEMORY = (0x[0-9A-Fa-f]+);", source.read())
    if not match:
        raise DrawingError("no MEMORY in %s" % TEXT_MEMORY_SOURCE)
    return int(match.group(1), 16)


def fresh_stack_alignment():
    """(alignment, bytes below the aligned top) of startup's argument on a fresh stack."""
    with open(ACTIVITY_SOURCE) as source:
        match = re.search(r"& ~(\d+)ul\) - (\d+);", source.read())
    if not match:
        raise DrawingError("%s no longer places startup's argument as this drawing knows "
                           "(stackTop & ~N) - M" % ACTIVITY_SOURCE)
    return int(match.group(1)) + 1, int(match.group(2))


# --- SVG ---

FONT = "font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"12\""


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Svg:
    def __init__(self, width, title):
        self.width = width
        self.title = title
        self.items = []
        self.height = 0

    def text(self, x, y, text, anchor="start", weight="normal", colour="#1d1d1b"):
        self.items.append('<text x="%d" y="%d" text-anchor="%s" font-weight="%s" fill="%s">%s</text>'
                          % (x, y, anchor, weight, colour, escape(text)))

    def box(self, x, y, width, height, fill, hatched=False):
        self.items.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="#55534e"/>'
                          % (x, y, width, height, "url(#unmapped)" if hatched else fill))

    def line(self, x1, y1, x2, y2, dashed=False):
        self.items.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#55534e"%s/>'
                          % (x1, y1, x2, y2, ' stroke-dasharray="4 3"' if dashed else ""))

    def render(self):
        return "\n".join([
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" %s>'
            % (self.width, self.height, self.width, self.height, FONT),
            "<title>%s</title>" % escape(self.title),
            '<defs><pattern id="unmapped" width="8" height="8" patternUnits="userSpaceOnUse" '
            'patternTransform="rotate(45)"><rect width="8" height="8" fill="#eeeeea"/>'
            '<line x1="0" y1="0" x2="0" y2="8" stroke="#a9a69c" stroke-width="3"/></pattern></defs>',
            '<rect width="100%" height="100%" fill="#ffffff"/>',
        ] + self.items + ["</svg>", ""])


def size_text(size):
    if size >= 1024 and size % 1024 == 0:
        return "%d KiB" % (size // 1024)
    return "%d bytes" % size


def memory_map(image):
    """The kernel image's memory map, high addresses on top; not to scale."""
    section_list = sections(image)
    table = symbols(image)
    stacks = stack_table(image, section_list, table)
    layout = structures(image, ["MultibootInfo"])
    rows = []  # (start, size, label, note, kind): kind picks colour and hatching

    def add(start, size, label, note, kind):
        rows.append((start, size, label, note, kind))

    add(0, PAGE, "page 0", "never mapped: a null pointer faults", "unmapped")
    add(None, layout["MultibootInfo"]["size"], "multiboot information",
        "placed by the loader below 1 MiB; mapped read-only", "loader")
    add(text_memory_address(), 2 * 80 * 25, "text memory", "80 x 25 cells; one page mapped writable",
        "device")
    page_tables = {
        "(anonymous namespace)::pageDirectory": "page directory",
        "(anonymous namespace)::lowTable": "page table, first 4 MiB",
        "(anonymous namespace)::reserveTables": "reserve page tables",
        "(anonymous namespace)::vectorTables": "both tables of vectors",
    }
    in_stacks = set()
    for name, start, size in section_list:
        if name == ".bss":
            cursor = start
            for symbol, label in sorted(page_tables.items(), key=lambda item: table[item[0]][0]):
                address, length = table[symbol]
                if address > cursor:
                    add(cursor, address - cursor, ".bss", "globals, descriptor table, task states",
                        "data")
                add(address, length, label, ".bss, pages of their own, mapped read-only", "paging")
                cursor = address + length
            if cursor < start + size:
                add(cursor, start + size - cursor, ".bss", "globals, descriptor table, task states",
                    "data")
        elif name.startswith(".stacks"):
            in_stacks.add(name)
        else:
            notes = {
                ".text": "code, read-only",
                ".rodata": "constants, vtables, read-only",
                ".init_array": "static constructors",
                ".stack_table": "the table of stacks (name, bottom, size)",
                ".data": "initialised globals (GDT)",
                ".symbol_table": "function names for the crash report, read-only",
            }
            add(start, size, name, notes.get(name, ""), "code" if name == ".text" else "data")
    gap = table["__stacks_gap"][0]
    add(gap, PAGE, "gap page", "unmapped: between the globals and the lowest guard page", "unmapped")
    for name, bottom, size in stacks:
        add(bottom - PAGE, PAGE, "guard page", "unmapped: an overflow of %s faults" % name,
            "unmapped")
        add(bottom, size, "stack " + name, "", "stack")
    rows.sort(key=lambda row: (row[0] is not None, row[0] if row[0] is not None else 0))
    # The multiboot information's place is the loader's: drawn below text memory.
    loader = [row for row in rows if row[0] is None]
    rows = [row for row in rows if row[0] is not None]
    rows.insert(1, loader[0])
    rows.reverse()

    colours = {"unmapped": None, "loader": "#fdf0c4", "device": "#fde2c4", "data": "#e8f0e0",
               "code": "#d5e6f7", "paging": "#e6dcf3", "stack": "#e4f1c9"}
    row_height = 26
    left, box_width = 110, 290
    svg = Svg(860, "Memory map of the kernel image")
    svg.text(10, 22, "The kernel image in memory (%s), high addresses on top; not to scale"
             % os.path.basename(image), weight="bold")
    svg.text(10, 40, "Hatched: left out of the page map. Every other page is mapped to itself.",
             colour="#55534e")
    y = 56
    previous_start = None
    for start, size, label, note, kind in rows:
        if previous_start is not None and start is not None and start + size < previous_start:
            svg.line(left, y, left + box_width, y, dashed=True)
            y += 8
        svg.box(left, y, box_width, row_height, colours[kind], hatched=kind == "unmapped")
        svg.text(left + 8, y + 17, label, weight="bold" if kind == "stack" else "normal")
        svg.text(left + box_width - 8, y + 17, size_text(size), anchor="end")
        svg.text(left - 8, y + row_height - 2, "%#010x" % start if start is not None else "?",
                 anchor="end")
        svg.text(left + box_width + 10, y + 17, note, colour="#55534e")
        previous_start = start
        y += row_height
    svg.height = y + 16
    return svg.render()


def frame_picture(title, heading, rows, bottom_note, top_note, legend=None):
    """A stack picture: rows from the highest address down, (offset, name, left, right, fill)."""
    row_height = 26
    left, box_width = 110, 290
    svg = Svg(800, title)
    svg.text(10, 22, heading, weight="bold")
    y = 40
    if top_note:
        svg.text(left, y + 12, top_note, colour="#55534e")
        y += 22
    for offset, name, value, note, fill in rows:
        svg.box(left, y, box_width, row_height, fill)
        svg.text(left + 8, y + 17, name, weight="bold")
        svg.text(left + box_width - 8, y + 17, value, anchor="end")
        svg.text(left - 8, y + 17, offset, anchor="end")
        svg.text(left + box_width + 10, y + 17, note, colour="#55534e")
        y += row_height
    svg.text(left, y + 18, bottom_note, colour="#55534e")
    y += 28
    if legend:
        x = left
        for label, fill in legend:
            svg.box(x, y, 14, 14, fill)
            svg.text(x + 20, y + 12, label)
            x += 30 + 8 * len(label)
        y += 24
    svg.height = y + 8
    return svg.render()


def interrupt_frame(image):
    layout = structures(image, ["InterruptFrame"])["InterruptFrame"]
    unknown = [name for name, _, _ in layout["fields"] if name not in FRAME_WRITERS]
    if unknown:
        raise DrawingError("InterruptFrame has fields this drawing does not know: %s "
                           "(FRAME_WRITERS in %s)" % (", ".join(unknown), __file__))
    rows = []
    for name, offset, size in reversed(layout["fields"]):
        writer = FRAME_WRITERS[name]
        rows.append(("+%d" % offset, name, writer, FRAME_NOTES.get(name, ""),
                     WRITER_COLOURS[writer]))
    used = []
    for _, _, writer, _, fill in reversed(rows):
        if (writer, fill) not in used:
            used.append((writer, fill))
    return frame_picture(
        "The interrupt frame", "The interrupt frame (InterruptFrame, %d bytes) as guardian(vector) "
        "finds it" % layout["size"], rows,
        "+0: the frame's address, the stack pointer before guardian's argument is pushed",
        "frame + %d: the interrupted code's stack (same privilege: no ss:esp pushed)"
        % layout["size"],
        legend=[(writer, fill) for writer, fill in reversed(used)])


def switch_frame(image):
    layout = structures(image, ["(anonymous namespace)::FreshStack"])
    fresh = layout["(anonymous namespace)::FreshStack"]
    unknown = [name for name, _, _ in fresh["fields"] if name not in FRESH_VALUES]
    if unknown:
        raise DrawingError("FreshStack has fields this drawing does not know: %s "
                           "(FRESH_VALUES in %s)" % (", ".join(unknown), __file__))
    alignment, below = fresh_stack_alignment()
    argument_offset = dict((name, offset) for name, offset, _ in fresh["fields"])["startupArgument"]
    # Distances below a stack's top, which is page-aligned and so on the boundary too; above
    # the argument's word the rest of the distance stays unused.
    rows = [("top-%d..top-1" % (below - 4), "(unused)", "", "puts the argument on a %d-byte boundary"
             % alignment, "#f4f3ef")]
    for name, offset, size in reversed(fresh["fields"]):
        value, note = FRESH_VALUES[name]
        distance = below + argument_offset - offset
        fill = "#d5e6f7" if name.startswith("switchFrame.") else "#e4f1c9"
        rows.append(("top-%d" % distance, name.split(".")[-1], value, note, fill))
    context = below + argument_offset
    return frame_picture(
        "The switch frame of a new activity",
        "A new activity's stack as its constructor leaves it (Activity(void* stackTop))", rows,
        "top-%d: context, the stack pointer that the first switchContext to it loads" % context,
        "top: the stack's top, page-aligned (KERNEL_STACK)",
        legend=[("SwitchFrame (switchContext)", "#d5e6f7"), ("startup's call frame", "#e4f1c9")])


def draw(image, folder):
    pictures = {
        "kernel-memory-map.svg": memory_map(image),
        "interrupt-frame.svg": interrupt_frame(image),
        "switch-frame.svg": switch_frame(image),
    }
    os.makedirs(folder, exist_ok=True)
    for name, picture in pictures.items():
        with open(os.path.join(folder, name), "w") as output:
            output.write(picture)
    return sorted(pictures)


def stale(image, folder, names=PICTURES):
    """The pictures of names in folder that differ from what image draws, or are missing."""
    with tempfile.TemporaryDirectory(prefix="docs-pictures-") as fresh_folder:
        draw(image, fresh_folder)
        found = []
        for name in names:
            with open(os.path.join(fresh_folder, name)) as fresh:
                expected = fresh.read()
            try:
                with open(os.path.join(folder, name)) as old:
                    same = old.read() == expected
            except FileNotFoundError:
                same = False
            if not same:
                found.append(name)
        return found


def main():
    arguments = sys.argv[1:]
    check = arguments[:1] == ["--check"]
    if check:
        arguments = arguments[1:]
    if len(arguments) != 2:
        print("usage: tools/docs_pictures.py [--check] IMAGE FOLDER", file=sys.stderr)
        return 2
    image, folder = arguments
    try:
        if check:
            differing = stale(image, folder)
        else:
            drawn = draw(image, folder)
    except (DrawingError, subprocess.CalledProcessError, KeyError) as error:
        print("tools/docs_pictures.py: %s" % error, file=sys.stderr)
        return 1
    if not check:
        print("tools/docs_pictures.py: drew %s into %s" % (", ".join(drawn), folder))
        return 0
    if differing:
        print("tools/docs_pictures.py: stale pictures, not what %s draws: %s (make docs draws "
              "them anew)" % (image, ", ".join(os.path.join(folder, name) for name in differing)),
              file=sys.stderr)
        return 1
    print("tools/docs_pictures.py: %s are what %s draws" % (", ".join(PICTURES), image))
    return 0


if __name__ == "__main__":
    sys.exit(main())
