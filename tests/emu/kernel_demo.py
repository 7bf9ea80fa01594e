"""What the kernel demo (main/mainPre.cc) prints, in one table: change it together with the
demo. Only the tests of the demo's output read it (tests/emu/test_kernel.py); every other test
that boots the kernel checks what holds for any activities (activities.printed_lines), so an
activity added to the demo turns only those red until this table says so too."""

# Where a failing test points the reader.
TABLE = "tests/emu/kernel_demo.py"

# Each activity as main constructs it: its name, its time slice in clock ticks, and the symbol
# of its stack (KERNEL_STACK), or None for main's own flow, which runs its body itself.
ACTIVITIES = (
    ("Anton", 2, None),
    ("Berta", 4, "stack0"),
    ("Caesar", 10, "stack1"),
)
# Each prints "Name 0" to "Name 4".
LINES_EACH = 5
# The size of every activity stack (STACK_SIZE in main/mainPre.cc).
STACK_SIZE = 4096
