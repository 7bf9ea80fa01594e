"""An independent model of what the text screen should show, for comparing with the real one.

It follows the screen's rules as a user sees them: printable codes 32-126 are shown at the
cursor, which wraps at column 79 and scrolls at row 24; carriage return and line feed move
the cursor; every other byte is dropped.
"""

ROWS = 25
COLUMNS = 80
NEUTRAL = 0x0F


def attribute(foreground, background, blink=False):
    return (0x80 if blink else 0) | ((background & 7) << 4) | (foreground & 0x0F)


class ScreenModel:
    def __init__(self):
        self.chars = [0x20] * (ROWS * COLUMNS)
        self.attrs = [NEUTRAL] * (ROWS * COLUMNS)
        self.cursor = (0, 0)
        self.attr = NEUTRAL

    def clear(self):
        self.chars = [0x20] * (ROWS * COLUMNS)
        self.attrs = [NEUTRAL] * (ROWS * COLUMNS)
        self.cursor = (0, 0)

    def set_cursor(self, column, row):
        position = (row * COLUMNS + column) & 0xFFFF
        self.cursor = (position % COLUMNS, position // COLUMNS)

    def scroll(self):
        self.chars = self.chars[COLUMNS:] + [0x20] * COLUMNS
        self.attrs = self.attrs[COLUMNS:] + [self.attr] * COLUMNS
        self.cursor = (0, ROWS - 1)

    def write(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        for byte in data:
            column, row = self.cursor
            if byte == 0x0D:
                self.cursor = (0, row)
            elif byte == 0x0A:
                if row >= ROWS - 1:
                    self.scroll()
                else:
                    self.cursor = (0, row + 1)
            elif 32 <= byte <= 126:
                index = row * COLUMNS + column
                self.chars[index] = byte
                self.attrs[index] = self.attr
                if column < COLUMNS - 1:
                    self.cursor = (column + 1, row)
                elif row < ROWS - 1:
                    self.cursor = (0, row + 1)
                else:
                    self.scroll()

    def blue_screen(self, message, number=None):
        self.attr = attribute(15, 1)
        self.chars = [0] * (ROWS * COLUMNS)
        self.attrs = [self.attr] * (ROWS * COLUMNS)
        self.cursor = (0, 0)
        self.write("Error " + ("" if number is None else str(number)) + ": " + message)

    def differences(self, screen, limit=12):
        """Lines describing where the real screen differs from the model (empty if none)."""
        found = []
        for row in range(ROWS):
            for column in range(COLUMNS):
                index = row * COLUMNS + column
                want = (self.chars[index], self.attrs[index])
                have = (screen.char(column, row), screen.attr(column, row))
                if want != have:
                    found.append(
                        "cell (%d, %d): expected %r/%#04x, found %r/%#04x"
                        % (column, row, chr(want[0]), want[1], chr(have[0]), have[1])
                    )
        if screen.cursor is not None and screen.cursor != self.cursor:
            found.append("cursor: expected %s, found %s" % (self.cursor, screen.cursor))
        if len(found) > limit:
            found = found[:limit] + ["... %d differences in all" % len(found)]
        return found
