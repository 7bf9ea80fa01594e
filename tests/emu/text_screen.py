"""The text screen as a test sees it: the 2000 cells of text memory with the hardware cursor,
and the check of a blue screen."""

import re

TEXT_MEMORY = 0xB8000
ROWS = 25
COLUMNS = 80

# The blue screen's attribute: white on blue.
BLUE_SCREEN_ATTRIBUTE = 0x1F


# The rows below the gate's message where an image with a crash report summarises the fault:
# the vector or the halt, the cause, the place, and where the full report is: on the serial
# port, or nowhere where the machine has none.
SUMMARY_ROWS = range(2, 7)
SUMMARY_LAST_LINE = "full report on the first serial port"
SUMMARY_NO_SERIAL_LINE = "no full report: the first serial port is missing"


def blue_screen_problems(screen, text, summary=None, serial=True):
    """Everything in which the screen differs from a blue screen that shows text at the top
    left, with the cursor behind it; an empty list if nothing (at most a few cells). summary:
    None where the image writes no crash report (every other cell blank), else a list of the
    regular expressions that the rows of the crash report's summary must match in full (an
    empty list: the summary is there, its words are not checked). serial: whether the machine
    has a serial port, which the summary's last row names."""
    problems = []
    expected = text.encode() + bytes(COLUMNS * ROWS - len(text))
    for index, byte in enumerate(expected):
        column, row = index % COLUMNS, index // COLUMNS
        if summary is not None and row in SUMMARY_ROWS:
            continue
        if screen.char(column, row) != byte:
            problems.append("char at (%d, %d) is %r" % (column, row, chr(screen.char(column, row))))
        if screen.attr(column, row) != BLUE_SCREEN_ATTRIBUTE:
            problems.append("attribute at (%d, %d) is %#x" % (column, row,
                                                               screen.attr(column, row)))
        if len(problems) > 5:
            break
    if summary is not None:
        rows = [screen.row_text(row).rstrip() for row in SUMMARY_ROWS]
        if rows[-1] != (SUMMARY_LAST_LINE if serial else SUMMARY_NO_SERIAL_LINE):
            problems.append("the summary's last row is %r" % rows[-1])
        for pattern, row_text in zip(summary, rows):
            if not re.fullmatch(pattern, row_text):
                problems.append("summary row %r does not match %r" % (row_text, pattern))
        for row in SUMMARY_ROWS:
            if any(screen.attr(column, row) != BLUE_SCREEN_ATTRIBUTE for column in range(COLUMNS)):
                problems.append("summary row %d is not white on blue" % row)
    if screen.cursor != (len(text), 0):
        problems.append("cursor at %s" % (screen.cursor,))
    return problems


class Screen:
    """The 2000 cells of text memory and the hardware cursor at one moment."""

    def __init__(self, memory, cursor):
        assert len(memory) == ROWS * COLUMNS * 2
        self.memory = memory
        self.cursor = cursor  # (column, row), or None if not read

    def char(self, column, row):
        return self.memory[2 * (row * COLUMNS + column)]

    def attr(self, column, row):
        return self.memory[2 * (row * COLUMNS + column) + 1]

    def cell(self, column, row):
        return (chr(self.char(column, row)), self.attr(column, row))

    def row_text(self, row):
        """The row's characters; bytes that are not printable read as blanks."""
        return "".join(
            chr(c) if 32 <= c < 127 else " "
            for c in (self.char(column, row) for column in range(COLUMNS))
        )

    def row_attrs(self, row):
        return [self.attr(column, row) for column in range(COLUMNS)]

    def lines(self):
        return [self.row_text(row).rstrip() for row in range(ROWS)]

    def find(self, text):
        """(column, row) of the first row that contains text, or None."""
        for row in range(ROWS):
            column = self.row_text(row).find(text)
            if column >= 0:
                return (column, row)
        return None

    def render(self):
        border = "+" + "-" * COLUMNS + "+"
        rows = [border] + ["|" + self.row_text(row) + "|" for row in range(ROWS)] + [border]
        rows.append("cursor: %s" % (self.cursor,))
        return "\n".join(rows)
