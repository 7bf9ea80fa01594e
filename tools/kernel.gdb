# Commands for debugging the kernel images in QEMU. `make debug` loads this file; by hand:
#   gdb -x tools/kernel.gdb build/kernel   then   target remote 127.0.0.1:1234
#
#   screen [attr]   the 25 rows of text memory at 0xB8000 (with attr: each row's attributes)
#   gates           the guardian's 64 entries, each by the class of its gate; neighbouring
#                   entries with the same gate (the panic gate's) as one row
#   activities      the running activity, the ready queue, the activities blocked in join,
#                   those waiting in any other wait queue (a semaphore, a sleep) and those not
#                   started or finished, each with its stack's range and how much was used
#   stacks          every stack of the images that take interrupts, with the same figures
#   crashbt         after a crash, the backtrace of the code that faulted (bt shows the fatal
#                   path's own stack there)
#   pic             both interrupt controllers: request, in-service and mask registers, and
#                   the vector of each one's line 0, through QEMU's monitor (also while the
#                   machine runs)
#   qemu COMMAND    a command of QEMU's monitor (sendkey a, info pic, info registers, help),
#                   also while the machine runs (after `continue &`), where gdb's own
#                   `monitor` refuses; make debug opens the monitor for it (tools/monitor)
#
# Under make debug, every stop also prints what the kernel wrote to port 0xE9 since the last.
#
# screen, gates, activities and stacks read memory through gdb, which it cannot while the
# machine runs: there they say "stop the machine first (interrupt)". They work wherever the
# machine stopped, also in the middle of a switch (where `active` already names the activity
# being switched to), and on a machine that crashed: what cannot be read (a wild pointer,
# memory the kernel's paging leaves out) shows as <unreadable at ADDRESS>, a queue that loops
# or runs on too long is cut off with a note, and after a double fault `activities` says so
# and takes the faulting flow's stack pointer from the normal flow's task state; after any
# other crash it takes it from the fault's frame, not from the fatal path's own stack.

set pagination off
set confirm off
set print pretty off
# The images are 32-bit protected-mode code; QEMU's stub may describe its processor otherwise.
set architecture i386

python
import re

import gdb

TEXT_MEMORY = 0xB8000
ROWS = 25
COLUMNS = 80
# platform/memory/stacks.h: every stack has an unmapped guard page of this size directly below it.
STACK_GUARD_SIZE = 4096
# No stack of the images comes near this; a larger size in the table is damage, not a stack.
LARGEST_STACK = 1 << 20
# How far a queue is followed: far more activities than any image has, and few enough that a
# queue whose links run through garbage ends at once.
QUEUE_LIMIT = 64
# EFLAGS' nested-task flag: set by a switch to a task through a task gate, never by the kernel.
NESTED_TASK = 1 << 14


class Unreadable(Exception):
    """Memory the stub cannot read: a wild pointer, or a page the kernel's paging leaves out
    (QEMU's stub reads through the machine's page map)."""

    def __init__(self, address):
        super().__init__(address)
        self.address = address

    def __str__(self):
        return "<unreadable at %#x>" % self.address


def _read(address, length):
    try:
        return bytes(gdb.selected_inferior().read_memory(address, length))
    except (gdb.error, OverflowError, ValueError):
        raise Unreadable(address) from None


def _word(address):
    return int.from_bytes(_read(address, 4), "little")


def _member(expression):
    """The value of expression with its memory read now, so that a wild pointer shows here and
    not deep in a later conversion: Unreadable, with the address the value lies at, where that
    memory cannot be read. Taking the address reads no memory."""
    try:
        value = gdb.parse_and_eval(expression)
        value.fetch_lazy()
        return value
    except gdb.MemoryError:
        raise Unreadable(int(gdb.parse_and_eval("&(%s)" % expression))) from None


def _string(address, limit=40):
    """The NUL-terminated text at address, at most limit characters; the readable part when
    the text runs into memory that is not."""
    try:
        memory = _read(address, limit)
    except Unreadable:
        memory = b""
        while len(memory) < limit:
            try:
                memory += _read(address + len(memory), 1)
            except Unreadable:
                if not memory:
                    raise
                break
    return memory.split(b"\0")[0].decode("latin-1")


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
    try:
        vptr = _word(address)
    except Unreadable as error:
        return str(error)
    symbol = _symbol_at(vptr)
    if symbol is None or not symbol[0].startswith("vtable for "):
        return "(no vtable at %#x)" % vptr
    return symbol[0][len("vtable for "):]


UNNAMED_NAMESPACE = "(anonymous namespace)::"


def _shown_class(name):
    """A class as the commands show it: without the unnamed namespace's part of its name,
    which a student's class in a unit of its own often has."""
    return name.replace(UNNAMED_NAMESPACE, "")


# What the start-up paints every stack with (platform/memory/stacks.h).
STACK_PAINT = 0xA55AA55A


def _stack_table():
    """The table of stacks (platform/memory/stacks.h), one entry per stack: (name, bottom, top), or
    the text that says why the entry cannot be used. Empty in an image that has none."""
    start, end = _lookup("&__stack_table_start"), _lookup("&__stack_table_end")
    if start is None or end is None:
        return []
    start, end = int(start), int(end)
    found = []
    for entry in range(start, min(end, start + 12 * 64), 12):
        try:
            name, bottom, size = (_word(entry + 4 * i) for i in range(3))
        except Unreadable as error:
            found.append("entry %#x %s" % (entry, error))
            continue
        try:
            text = _string(name)
        except Unreadable as error:
            text = str(error)
        if size > LARGEST_STACK or bottom + size > 1 << 32:
            found.append("%s entry %#x damaged: %#x bytes at %#x" % (text, entry, size, bottom))
            continue
        found.append((text, bottom, bottom + size))
    return found


def _stacks():
    """The usable entries of the table of stacks as (name, bottom, top)."""
    return [entry for entry in _stack_table() if isinstance(entry, tuple)]


def _used(bottom, top):
    """The bytes of the stack ever used: from its top down to the lowest word that no longer
    holds the paint."""
    memory = _read(bottom, top - bottom)
    for offset in range(0, len(memory), 4):
        if int.from_bytes(memory[offset:offset + 4], "little") != STACK_PAINT:
            return top - bottom - offset
    return 0


def _use_text(bottom, top, width=5):
    try:
        used = "%*d" % (width, _used(bottom, top))
    except Unreadable as error:
        used = str(error)
    return "used %s of %*d bytes" % (used, width, top - bottom)


def _stack_text(address):
    """'stack NAME 0xBOTTOM-0xTOP used N of M bytes' for the stack that holds address; for an
    address in a stack's guard page, that the stack overflowed into it."""
    stacks = _stacks()
    for name, bottom, top in stacks:
        if bottom <= address < top:
            return "stack %s %#x-%#x %s" % (name, bottom, top, _use_text(bottom, top, 0))
    for name, bottom, top in stacks:
        if bottom - STACK_GUARD_SIZE <= address < bottom:
            return "guard page %#x-%#x below stack %s %#x-%#x: the stack overflowed" % (
                bottom - STACK_GUARD_SIZE, bottom, name, bottom, top)
    return "stack unknown"


# platform/interrupts/fatalPath.h: the stages of the fatal path, and platform/interrupts/
# interruptFrame.h: where a frame keeps the registers.
FATAL_NONE = 0
FRAME_REGISTERS = {"ebp": 24, "esp": 28, "eip": 56}


def _fatal_frame():
    """After a crash (the fatal path has begun), the first fault's frame, or the final halt's
    where no fault came first, as (address, "first fault" or "halt"); None otherwise."""
    if _lookup("fatal_path") is None:
        return None
    try:
        if int(_member("fatal_path.stage")) == FATAL_NONE:
            return None
        for field, what in (("frame", "first fault"), ("halt", "halt")):
            address = int(_member("fatal_path.%s" % field))
            if address != 0:
                return address, what
    except Unreadable:
        return None
    return None


def _frame_registers(address):
    return {name: _word(address + offset) for name, offset in FRAME_REGISTERS.items()}


def _crashed_flow():
    """Where the machine stopped on the fatal path's own stacks after a crash: the faulting
    flow's (esp, eip, what) from the fault's frame; None otherwise."""
    start, end = _lookup("&__fatal_stacks_start"), _lookup("&__fatal_stacks_end")
    esp = int(_lookup("$esp"))
    if start is None or end is None or not int(start) <= esp < int(end):
        return None
    frame = _fatal_frame()
    if frame is None:
        return None
    try:
        registers = _frame_registers(frame[0])
    except Unreadable:
        return None
    return registers["esp"], registers["eip"], frame[1]


class CrashBacktrace(gdb.Command):
    """crashbt [bt options]: after a crash, the backtrace of the code that faulted (or called
the final halt), where bt shows the fatal path's own stack: the registers of the fault's
frame are put in place for gdb's bt, then given back."""

    def __init__(self):
        super().__init__("crashbt", gdb.COMMAND_STACK)

    def invoke(self, argument, from_tty):
        _require_stopped()
        frame = _fatal_frame()
        if frame is None:
            raise gdb.GdbError("no crash: the fatal path has not begun (bt shows the stack)")
        address, what = frame
        try:
            registers = _frame_registers(address)
        except Unreadable as error:
            raise gdb.GdbError("the fault's frame is %s" % error)
        print("the %s's frame at %#x: eip %#x, esp %#x, ebp %#x" % (
            what, address, registers["eip"], registers["esp"], registers["ebp"]))
        if what == "halt":
            # A halt's eip is the return address of its call, which never returns: where the
            # call ends its function (a gate's last statement), that address lies behind it.
            # One byte back is the call itself, in the function and on the line that made it.
            registers["eip"] -= 1
        saved = {name: int(_lookup("$" + name)) for name in registers}
        try:
            for name, value in registers.items():
                gdb.execute("set $%s = %#x" % (name, value), to_string=True)
            gdb.execute("backtrace %s" % argument)
        finally:
            for name, value in saved.items():
                # Registers are set in the innermost frame: with the halt's call inside an
                # inlined function, gdb leaves an outer frame selected, whose registers are
                # unwound values that cannot be assigned.
                gdb.newest_frame().select()
                gdb.execute("set $%s = %#x" % (name, value), to_string=True)


def _require_stopped():
    """gdb reads no memory of a machine that runs (after `continue &`): say what to do
    instead of failing halfway with gdb's own error."""
    thread = gdb.selected_thread()
    if thread is not None and thread.is_running():
        raise gdb.GdbError("stop the machine first (interrupt)")


def _lookup(expression):
    try:
        return gdb.parse_and_eval(expression)
    except gdb.error:
        return None


# The normal flow's task state descriptor in the global descriptor table (platform/boot/segments.h),
# and where a 32-bit task state keeps esp and eip.
KERNEL_TASK = 0x18
TASK_STATE_ESP = 56
TASK_STATE_EIP = 32


def _double_fault():
    """None while the machine runs in the normal flow's task; in the double-fault task, the
    text that says how that shows and the address of the normal flow's task state, where the
    switch saved the faulting flow's registers (None if the image's symbols do not name the
    descriptor table that leads to it)."""
    signs = []
    if int(_lookup("$eflags")) & NESTED_TASK:
        signs.append("nested-task flag set")
    esp = int(_lookup("$esp"))
    for name, bottom, top in _stacks():
        if name == "doubleFaultStack" and bottom <= esp < top:
            signs.append("esp %#x on doubleFaultStack" % esp)
    if not signs:
        return None
    table = _lookup("&global_descriptor_table")
    if table is None:
        return ", ".join(signs), None
    try:
        descriptor = _read(int(table) + KERNEL_TASK, 8)
    except Unreadable:
        return ", ".join(signs), None
    base = descriptor[2] | descriptor[3] << 8 | descriptor[4] << 16 | descriptor[7] << 24
    return ", ".join(signs), base


class Screen(gdb.Command):
    """screen [attr]: the 25 text rows of the CGA text memory at 0xB8000.
With attr, each row is followed by its attributes as runs: 0f*80 is 80 cells of 0x0f."""

    def __init__(self):
        super().__init__("screen", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        _require_stopped()
        with_attributes = argument.strip() == "attr"
        if argument.strip() not in ("", "attr"):
            raise gdb.GdbError("usage: screen [attr]")
        try:
            memory = _read(TEXT_MEMORY, ROWS * COLUMNS * 2)
        except Unreadable as error:
            print("text memory %s" % error)
            return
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
    """gates: the guardian's 64 entries: vector, class of the gate, the gate object.
Neighbouring vectors that hold the same gate share one row (0-13 for the panic gate's)."""

    def __init__(self):
        super().__init__("gates", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        _require_stopped()
        table = _lookup("InterruptGuardian::vectorTable")
        if table is None:
            raise gdb.GdbError("this image has no interrupt guardian")
        count = table.type.range()[1] + 1
        rows = []
        for number in range(count):
            text = self._entry(number)
            if rows and rows[-1][2] == text:
                rows[-1][1] = number
            else:
                rows.append([number, number, text])
        for first, last, text in rows:
            vectors = "%d" % first if first == last else "%d-%d" % (first, last)
            print("%-6s %s" % (vectors, text))

    @staticmethod
    def _entry(number):
        try:
            address = int(_member("InterruptGuardian::vectorTable[%d]" % number))
        except Unreadable as error:
            return str(error)
        if address == 0:
            return "(empty: the table is not filled yet)"
        symbol = _symbol_at(address)
        where = "%#x" % address
        if symbol is not None:
            where = "%s (%#x)" % (symbol[0] if symbol[1] == 0 else "%s+%d" % symbol, address)
        return "%-16s %s" % (_shown_class(_class_of(address)), where)


# The command follows the scheduler's `active` pointer, its ready queue and, from every activity
# found, its joiners; then the kernel's list of all activities (Activity::all) for the ones
# found no other way: waiting in another wait queue, or not started, or finished.
class Activities(gdb.Command):
    """activities: the running activity, the ready queue in order, the activities blocked in
join on any of them, then every other activity: those waiting in a wait queue (by the queue's
name: "sleep", "semaphore", ...) and those not started or finished, each with class, name,
state and saved stack pointer (context).
After a double fault, the running activity's stack pointer is the faulting flow's."""

    def __init__(self):
        super().__init__("activities", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        _require_stopped()
        if _lookup("scheduler") is None:
            raise gdb.GdbError("this image has no activity scheduler")
        print("context is the stack pointer saved at the activity's last switch away;")
        stack_pointer = int(_lookup("$esp"))
        double_fault = _double_fault()
        crashed = _crashed_flow() if double_fault is None else None
        if crashed is not None:
            stack_pointer, eip, what = crashed
            print("the machine stopped in the fatal path (%s); the running activity's own is the "
                  "faulting flow's esp (%#x, eip %#x) from the fault's frame." % (what,
                                                                                 stack_pointer,
                                                                                 eip))
            print("crashbt shows the faulting code's backtrace; bt shows the fatal path's.")
        elif double_fault is None:
            print("the running activity's own is in $esp (%#x)." % stack_pointer)
        else:
            signs, state = double_fault
            print("the machine is in the double-fault task (%s);" % signs)
            stack_pointer = None
            if state is None:
                print("the normal flow's task state is not in this image's symbols: the "
                      "faulting flow's stack pointer is unknown.")
            else:
                try:
                    stack_pointer = _word(state + TASK_STATE_ESP)
                    eip = _word(state + TASK_STATE_EIP)
                    print("the running activity's own is the faulting flow's esp (%#x, eip %#x) "
                          "from the normal flow's task state." % (stack_pointer, eip))
                except Unreadable as error:
                    print("the normal flow's task state is %s." % error)
        found = []
        try:
            active = int(_member("scheduler.active"))
        except Unreadable as error:
            print("running: %s" % error)
            active = 0
        else:
            if active == 0:
                print("running: none (all wait for a ready one, or main's flow is no activity)")
            else:
                print("running:")
                print(self._line(active, stack_pointer=stack_pointer, running=True))
                found.append(active)
        ready, problem = self._queue("scheduler.readylist")
        print("ready queue:" if ready or problem else "ready queue: empty")
        for address in ready:
            print(self._line(address))
            found.append(address)
        if problem:
            print("  " + problem)
        # Joiners may themselves be joined: follow the chains breadth-first, each once, and
        # only from activities that could be read; then from every activity of the kernel's
        # list, which an activity may join while that one waits elsewhere (main's flow in
        # join on one that waits in a semaphore).
        blocked_header = False
        followed = set()
        everyone = self._all()
        index = 0
        targets = found
        while index < QUEUE_LIMIT:
            if index == len(targets):
                if targets is not found:
                    break
                targets = found + [a for a in everyone if a not in found]
                continue
            target = targets[index]
            index += 1
            if target in followed or self._unreadable(target):
                continue
            followed.add(target)
            joiners, problem = self._queue("((struct Activity*)%#x)->joiners.waiting" % target)
            for address in joiners:
                if not blocked_header:
                    print("blocked in join:")
                    blocked_header = True
                print(self._line(address, "on %s" % self._label(target)))
                if address not in found:
                    found.append(address)
            if problem:
                if not blocked_header:
                    print("blocked in join:")
                    blocked_header = True
                print("  on %s: %s" % (self._label(target), problem))
        if index < len(targets):
            print("  <more than %d activities: stopped>" % QUEUE_LIMIT)
        if not blocked_header:
            print("blocked in join: none found")
        self._others(found)

    @staticmethod
    def _all():
        """The activities of the kernel's list (Activity::all), as far as it can be read."""
        found = []
        try:
            current = int(_lookup("Activity::all") or 0)
        except (gdb.error, RuntimeError):
            return found
        while current != 0 and current not in found and len(found) < QUEUE_LIMIT:
            found.append(current)
            try:
                current = int(_member("((struct Activity*)%#x)->nextOfAll" % current))
            except Unreadable:
                break
        return found

    def _others(self, found):
        """The activities of the kernel's list that no queue above led to: waiting in another
        wait queue (its name and address shown), or in none (created, finished)."""
        try:
            current = int(_lookup("Activity::all") or 0)
        except (gdb.error, RuntimeError):
            return
        waiting, idle, seen = [], [], set()
        problem = None
        while current != 0:
            if current in seen:
                problem = "<the list of all activities loops: stopped>"
                break
            if len(seen) == QUEUE_LIMIT:
                problem = "<more than %d activities: stopped>" % QUEUE_LIMIT
                break
            seen.add(current)
            activity = "((struct Activity*)%#x)" % current
            try:
                queue = int(_member(activity + "->waitingIn"))
                following = int(_member(activity + "->nextOfAll"))
            except Unreadable as error:
                problem = "<list cut off at %#x: %s>" % (current, str(error)[1:-1])
                break
            if current not in found:
                if queue != 0:
                    try:
                        name = _string(int(_member("((struct WaitQueue*)%#x)->name" % queue)))
                    except Unreadable as error:
                        name = str(error)
                    waiting.append(self._line(current, 'in "%s" (%#x)' % (name, queue)))
                else:
                    idle.append(self._line(current))
            current = following
        print("waiting elsewhere:" if waiting else "waiting elsewhere: none")
        for line in waiting:
            print(line)
        print("not started or finished:" if idle else "not started or finished: none")
        for line in idle:
            print(line)
        if problem:
            print("  " + problem)

    @staticmethod
    def _unreadable(address):
        try:
            _read(address, 4)
        except Unreadable:
            return True
        return False

    @staticmethod
    def _queue(expression):
        """The activities in a Queue, in order, and what ended the walk early (None where the
        queue ended as a queue does). Its links point at the Schedulable part of each
        activity, which lies after Activity's vptr. Casts say `struct Activity`: stopped in one
        of Activity's own functions (startup at -O0), gdb takes a bare `Activity` for the
        class's constructor and the cast for a syntax error."""
        addresses = []
        positions = {}
        try:
            element = int(_member("%s.head" % expression))
        except Unreadable as error:
            return addresses, "queue head %s" % error
        while element != 0:
            if element in positions:
                return addresses, "<the queue loops back to its entry %d: stopped>" % (
                    positions[element])
            if len(addresses) == QUEUE_LIMIT:
                return addresses, "<more than %d entries: stopped>" % QUEUE_LIMIT
            positions[element] = len(addresses) + 1
            addresses.append(element - Activities._link_offset())
            try:
                element = int(_member("((struct Schedulable*)%#x)->next" % element))
            except Unreadable as error:
                return addresses, "<queue cut off: the link of %#x is %s>" % (
                    addresses[-1], str(error)[1:-1])
        return addresses, None

    @staticmethod
    def _link_offset():
        """Where the Schedulable part lies in an Activity, from the types: gdb's cast from the
        part to the whole reads the object, which a wild link must not make it do."""
        for field in gdb.lookup_type("Activity").fields():
            if field.is_base_class and field.type.strip_typedefs().name == "Schedulable":
                return field.bitpos // 8
        raise gdb.GdbError("Activity has no base class Schedulable")

    @staticmethod
    def _label(address):
        label = "%#x %s" % (address, _shown_class(_class_of(address)))
        name = Activities._name(address)
        if name is not None:
            label += ' "%s"' % name
        return label

    @staticmethod
    def _name(address):
        """The activity's name, if its class has a field `name` (Hello has). The class is
        looked up by its type, not by an expression: gdb cannot parse a cast to a class of an
        unnamed namespace."""
        try:
            whole = gdb.lookup_type(_class_of(address))
            if not any(field.name == "name" for field in whole.fields()):
                return None
            value = gdb.Value(address).cast(gdb.lookup_type("Activity").pointer())
            value = value.cast(whole.pointer()).dereference()["name"]
            value.fetch_lazy()
            return _string(int(value))
        except gdb.MemoryError:
            return "<unreadable at %#x>" % address
        except (gdb.error, RuntimeError, TypeError):
            return None
        except Unreadable as error:
            return str(error)

    @staticmethod
    def _line(address, extra="", stack_pointer=None, running=False):
        """The activity's line, and below it its stack: the one that holds its saved context,
        or stack_pointer for the running one (unknown where that is None)."""
        label = Activities._label(address)
        if Activities._unreadable(address):
            return "  %s%s" % (label, "  " + extra if extra else "")
        activity = "((struct Activity*)%#x)" % address
        try:
            state = str(_member(activity + "->state")).replace("Activity::", "")
        except Unreadable as error:
            state = str(error)
        try:
            context = int(_member(activity + "->context"))
            context_text = "%#x" % context
        except Unreadable as error:
            context, context_text = None, str(error)
        line = "  %-28s %-8s context %s" % (label, state, context_text)
        line += "  " + extra if extra else ""
        where = stack_pointer if running else context
        return line + "\n    " + (_stack_text(where) if where is not None else "stack unknown")


class Stacks(gdb.Command):
    """stacks: every stack of the image with its guard page below it: name, range, and how
much of it was ever used (the start-up paints the stacks)."""

    def __init__(self):
        super().__init__("stacks", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        _require_stopped()
        stacks = _stack_table()
        if not stacks:
            raise gdb.GdbError("this image has no table of stacks")
        for entry in stacks:
            if not isinstance(entry, tuple):
                print(entry)
                continue
            name, bottom, top = entry
            print("%-18s %#x-%#x %s" % (name, bottom, top, _use_text(bottom, top)))


def _monitor(command):
    """The answer of QEMU's monitor to command, through tools/monitor: the monitor answers
    also while the machine runs."""
    import os
    import subprocess

    if not os.environ.get("KERNEL_MONITOR"):
        raise gdb.GdbError("no monitor: start the machine with make debug (tools/debug)")
    tools = os.environ.get("KERNEL_TOOLS", "tools")
    result = subprocess.run(["python3", os.path.join(tools, "monitor"), command],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise gdb.GdbError(result.stderr.strip())
    return result.stdout


class Qemu(gdb.Command):
    """qemu COMMAND: a command of QEMU's monitor, whether the machine is stopped or running
(continue &): sendkey a, info pic, info registers, help. Needs the monitor that make debug
opens, named by $KERNEL_MONITOR; tools/monitor talks to it ($KERNEL_TOOLS: where tools/ is)."""

    def __init__(self):
        super().__init__("qemu", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        gdb.write(_monitor(argument))


# QEMU's own list (info pic) names the controllers pic0 (the master, ports 0x20/0x21) and pic1
# (the slave on the master's line 2, ports 0xA0/0xA1), in hexadecimal, after the I/O APIC's
# pins, which the kernel never uses.
PIC_LINE = re.compile(r"^pic([01]): irr=([0-9a-f]+) imr=([0-9a-f]+) isr=([0-9a-f]+) .*"
                      r"irq_base=([0-9a-f]+)", re.M)


class Pic(gdb.Command):
    """pic: both interrupt controllers' request (lines asking), in-service (lines being served,
until their end of interrupt) and mask (lines shut) registers, bit 7 first, and the vector of
each one's line 0 in decimal. Read through QEMU's monitor, so also while the machine runs."""

    def __init__(self):
        super().__init__("pic", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        controllers = {}
        for match in PIC_LINE.finditer(_monitor("info pic")):
            controllers[int(match.group(1))] = [int(match.group(i), 16) for i in (2, 4, 3, 5)]
        if sorted(controllers) != [0, 1]:
            raise gdb.GdbError("QEMU's info pic names no two controllers")
        print("controller  line 0 at vector  request   in service  mask      (bit n: line n)")
        for number, name in ((0, "master"), (1, "slave")):
            request, in_service, mask, base = controllers[number]
            print("%-11s %-17d %s  %s    %s" % (name, base, format(request, "08b"),
                                               format(in_service, "08b"), format(mask, "08b")))


def _show_debug_console(event):
    """At every stop under make debug: what the kernel wrote to port 0xE9 since the last one
    (a warning such as the end-of-interrupt check's), from the file tools/debug names in
    $KERNEL_DEBUG_LOG."""
    import os

    path = os.environ.get("KERNEL_DEBUG_LOG")
    if not path:
        return
    try:
        with open(path, "rb") as log:
            log.seek(_show_debug_console.seen)
            text = log.read()
    except OSError:
        return
    _show_debug_console.seen += len(text)
    if text:
        gdb.write("port 0xE9 since the last stop:\n%s" % text.decode("latin-1"))
        if not text.endswith(b"\n"):
            gdb.write("\n")


_show_debug_console.seen = 0
gdb.events.stop.connect(_show_debug_console)

Screen()
Gates()
Activities()
Stacks()
CrashBacktrace()
Qemu()
Pic()
end
