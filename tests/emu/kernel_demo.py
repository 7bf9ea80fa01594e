"""What the kernel demo (main/mainPre.cc) prints, in one table: change it together with the
demo. Only the tests of the demo's output read all of it (tests/emu/test_kernel.py); the
terminal tests of make run (tests/tools/test_run_*.py) take the lines to wait for from it too.
Every other test that boots the kernel checks what holds for any activities
(activities.printed_lines), so an activity added to the demo turns only the table's readers red
until this table says so too."""

# Where a failing test points the reader.
TABLE = "tests/emu/kernel_demo.py"

# Each activity as main constructs it, in that order: its name, its time slice in clock ticks
# (the last argument of its constructor), the symbol of its stack (KERNEL_STACK), or None for
# main's own flow, which runs its body itself, and, where they are not "Name 0" to "Name 4",
# the lines it prints, in order: ("Dora", 3, "stack2", ["Dora sings", "Dora stops"]).
ACTIVITIES = (
    ("Anton", 2, None),
    ("Berta", 4, "stack0"),
    ("Caesar", 10, "stack1"),
)
# The size of every activity stack (STACK_SIZE in main/mainPre.cc).
STACK_SIZE = 4096


def lines_of(activity):
    """The lines a row of the table prints, in order."""
    if len(activity) > 3:
        return list(activity[3])
    return ["%s %d" % (activity[0], counter) for counter in range(5)]


def expected_lines():
    """{name: its lines in order} for every activity of the table."""
    return {activity[0]: lines_of(activity) for activity in ACTIVITIES}


def main_flow():
    """The name of the activity that main's own flow is."""
    return [activity[0] for activity in ACTIVITIES if activity[2] is None][0]
