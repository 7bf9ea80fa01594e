# Commands for debugging the kernel images in QEMU. `make debug` loads this file; by hand:
#   gdb -x tools/kernel.gdb build/kernel   then   target remote 127.0.0.1:1234
#
#   screen [attr]   the 25 rows of text memory at 0xB8000 (with attr: each row's attributes)
#   gates           the guardian's 64 entries, each by the class of its gate
#   activities      the running activity, the ready queue and the activities blocked in join,
#                   each with its stack's range and how much of it was ever used
#   stacks          every stack of the images that take interrupts, with the same figures
#   qemu COMMAND    a command of QEMU's monitor (sendkey a, info pic, info registers, help),
#                   also while the machine runs (after `continue &`), where gdb's own
#                   `monitor` refuses; make debug opens the monitor for it (tools/monitor)
#
# The other commands read memory only: they work wherever the machine stopped, also in the
# middle of a switch (where `active` already names the activity being switched to).

set pagination off
set confirm off
set print pretty off
# The images are 32-bit protected-mode code; QEMU's stub may describe its processor otherwise.
set architecture i386

python
import gdb

TEXT_MEMORY = 0xB8000
ROWS = 25
COLUMNS = 80


def _read(address, length):
    return bytes(gdb.selected_inferior().read_memory(address, length))


def _symbol_at(address):
    """The symbol that contains address, as `info symbol` names it ("vtable for Clock + 8"
    becomes ("vtable for Clock", 8)); None if no symbol covers it."""
    text = gdb.execute("info symbol %#x" % address, to_string=True).strip()
    if text.startswith("No symbol"):
        return None
    name = text.split(" in section ")[0]
    offset = 0
    if " + " in name:
        name, offset_text = name.rsplit(" + ", 1)
        offset = int(offset_text)
    return name, offset


def _class_of(pointer):
    """The dynamic class of a polymorphic object, from the vtable symbol its vptr points into.
    The images have no RTTI, but the linker keeps a symbol for every vtable."""
    address = int(pointer)
    if address == 0:
        return "(null)"
    vptr = int.from_bytes(_read(address, 4), "little")
    symbol = _symbol_at(vptr)
    if symbol is None or not symbol[0].startswith("vtable for "):
        return "(no vtable at %#x)" % vptr
    return symbol[0][len("vtable for "):]


# What the start-up paints every stack with (platform/stacks.h).
STACK_PAINT = 0xA55AA55A


def _stacks():
    """The table of stacks (platform/stacks.h) as (name, bottom, top); empty in an image that
    has none."""
    start, end = _lookup("&__stack_table_start"), _lookup("&__stack_table_end")
    if start is None or end is None:
        return []
    start, end = int(start), int(end)
    found = []
    for entry in range(start, min(end, start + 12 * 64), 12):
        name, bottom, size = (int.from_bytes(_read(entry + 4 * i, 4), "little") for i in range(3))
        text = _read(name, 40).split(b"\0")[0].decode("latin-1")
        found.append((text, bottom, bottom + size))
    return found


def _used(bottom, top):
    """The bytes of the stack ever used: from its top down to the lowest word that no longer
    holds the paint."""
    memory = _read(bottom, top - bottom)
    for offset in range(0, len(memory), 4):
        if int.from_bytes(memory[offset:offset + 4], "little") != STACK_PAINT:
            return top - bottom - offset
    return 0


def _stack_text(address):
    """'stack NAME 0xBOTTOM-0xTOP used N of M bytes' for the stack that holds address."""
    for name, bottom, top in _stacks():
        if bottom <= address < top:
            return "stack %s %#x-%#x used %d of %d bytes" % (name, bottom, top,
                                                            _used(bottom, top), top - bottom)
    return "stack unknown"


def _lookup(expression):
    try:
        return gdb.parse_and_eval(expression)
    except gdb.error:
        return None


class Screen(gdb.Command):
    """screen [attr]: the 25 text rows of the CGA text memory at 0xB8000.
With attr, each row is followed by its attributes as runs: 0f*80 is 80 cells of 0x0f."""

    def __init__(self):
        super().__init__("screen", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        with_attributes = argument.strip() == "attr"
        if argument.strip() not in ("", "attr"):
            raise gdb.GdbError("usage: screen [attr]")
        memory = _read(TEXT_MEMORY, ROWS * COLUMNS * 2)
        print("+" + "-" * COLUMNS + "+")
        for row in range(ROWS):
            cells = memory[2 * COLUMNS * row: 2 * COLUMNS * (row + 1)]
            text = "".join(chr(c) if 32 <= c < 127 else " " for c in cells[0::2])
            print("|%s| %2d" % (text, row))
            if with_attributes:
                print("   " + _runs(cells[1::2]))
        print("+" + "-" * COLUMNS + "+")


def _runs(values):
    runs = []
    for value in values:
        if runs and runs[-1][0] == value:
            runs[-1][1] += 1
        else:
            runs.append([value, 1])
    return " ".join("%02x*%d" % (value, count) for value, count in runs)


class Gates(gdb.Command):
    """gates: the guardian's 64 entries: vector, class of the gate, the gate object."""

    def __init__(self):
        super().__init__("gates", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        table = _lookup("InterruptGuardian::vectorTable")
        if table is None:
            raise gdb.GdbError("this image has no interrupt guardian")
        count = table.type.range()[1] + 1
        for number in range(count):
            gate = table[number]
            address = int(gate)
            if address == 0:
                print("%2d  (empty: the table is not filled yet)" % number)
                continue
            symbol = _symbol_at(address)
            where = "%#x" % address
            if symbol is not None:
                where = "%s (%#x)" % (symbol[0] if symbol[1] == 0 else "%s+%d" % symbol, address)
            print("%2d  %-16s %s" % (number, _class_of(gate), where))


# What `activities` cannot see: an activity that is in no queue and not running -- one
# constructed but not yet woken (CREATED), one that has finished, and one blocked in join on
# such an activity. The kernel keeps no list of all activities; the command follows only the
# scheduler's `active` pointer, its ready queue and, from every activity found, its joiners.
class Activities(gdb.Command):
    """activities: the running activity, the ready queue in order, and the activities blocked
in join on any of them, with class, name, state and saved stack pointer (context)."""

    def __init__(self):
        super().__init__("activities", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        if _lookup("scheduler") is None:
            raise gdb.GdbError("this image has no activity scheduler")
        active = _lookup("scheduler.active")
        ready = self._queue("scheduler.readylist")
        print("context is the stack pointer saved at the activity's last switch away;")
        print("the running activity's own is in $esp (%#x)." % int(_lookup("$esp")))
        found = []
        if int(active) == 0:
            print("running: none (main's flow is no activity)")
        else:
            print("running:")
            print(self._line(int(active), stack_pointer=int(_lookup("$esp"))))
            found.append(int(active))
        print("ready queue:" if ready else "ready queue: empty")
        for address in ready:
            print(self._line(address))
            found.append(address)
        # Joiners may themselves be joined: follow the chains breadth-first, each once.
        blocked_header = False
        index = 0
        while index < len(found):
            target = found[index]
            index += 1
            joiners = self._queue("((struct Activity*)%#x)->joiners" % target)
            for address in joiners:
                if not blocked_header:
                    print("blocked in join:")
                    blocked_header = True
                print(self._line(address, "on %s" % self._label(target)))
                if address not in found:
                    found.append(address)
        if not blocked_header:
            print("blocked in join: none found")

    @staticmethod
    def _queue(expression):
        """The activities in a Queue, in order. Its links point at the Schedulable part of
        each activity, which lies after Activity's vptr: a cast finds the whole object. Casts
        say `struct Activity`: stopped in one of Activity's own functions (startup at -O0),
        gdb takes a bare `Activity` for the class's constructor and the cast for a syntax
        error."""
        addresses = []
        element = _lookup("%s.head" % expression)
        while int(element) != 0 and len(addresses) < 1000:
            activity = gdb.parse_and_eval("(struct Activity*)(struct Schedulable*)%#x"
                                          % int(element))
            addresses.append(int(activity))
            element = element.dereference()["next"]
        return addresses

    @staticmethod
    def _label(address):
        activity = gdb.parse_and_eval("(struct Activity*)%#x" % address)
        label = "%#x %s" % (address, _class_of(activity))
        name = Activities._name(activity)
        if name is not None:
            label += ' "%s"' % name
        return label

    @staticmethod
    def _name(activity):
        """The activity's name, if its class has a field `name` (Hello has)."""
        try:
            whole = gdb.lookup_type(_class_of(activity)).pointer()
            text = _read(int(activity.cast(whole).dereference()["name"]), 40)
        except (gdb.error, gdb.MemoryError, RuntimeError):
            return None
        return text.split(b"\0")[0].decode("latin-1")

    @staticmethod
    def _line(address, extra="", stack_pointer=None):
        """The activity's line, and below it its stack: the one that holds its saved context,
        or stack_pointer for the running one."""
        activity = gdb.parse_and_eval("(struct Activity*)%#x" % address).dereference()
        state = str(activity["state"]).replace("Activity::", "")
        context = int(activity["context"])
        line = "  %-28s %-8s context %#x" % (Activities._label(address), state, context)
        line += "  " + extra if extra else ""
        where = stack_pointer if stack_pointer is not None else context
        return line + "\n    " + _stack_text(where)


class Stacks(gdb.Command):
    """stacks: every stack of the image with its guard page below it: name, range, and how
much of it was ever used (the start-up paints the stacks)."""

    def __init__(self):
        super().__init__("stacks", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        stacks = _stacks()
        if not stacks:
            raise gdb.GdbError("this image has no table of stacks")
        for name, bottom, top in stacks:
            print("%-18s %#x-%#x used %5d of %5d bytes" % (name, bottom, top, _used(bottom, top),
                                                          top - bottom))


class Qemu(gdb.Command):
    """qemu COMMAND: a command of QEMU's monitor, whether the machine is stopped or running
(continue &): sendkey a, info pic, info registers, help. Needs the monitor that make debug
opens, named by $KERNEL_MONITOR; tools/monitor talks to it ($KERNEL_TOOLS: where tools/ is)."""

    def __init__(self):
        super().__init__("qemu", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        import os
        import subprocess

        if not os.environ.get("KERNEL_MONITOR"):
            raise gdb.GdbError("no monitor: start the machine with make debug (tools/debug)")
        tools = os.environ.get("KERNEL_TOOLS", "tools")
        result = subprocess.run(["python3", os.path.join(tools, "monitor"), argument],
                                capture_output=True, text=True)
        gdb.write(result.stdout)
        if result.returncode != 0:
            raise gdb.GdbError(result.stderr.strip())


Screen()
Gates()
Activities()
Stacks()
Qemu()
end
