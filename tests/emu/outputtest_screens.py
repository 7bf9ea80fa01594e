"""The output test's seven screens as a person watching it expects them, one at each wait:
the rows of text written out as they stand on the screen, the colours by the rule that the
program's own texts state for each region, and the cursor.

The tests compare every cell, character and attribute, with these: a whole-screen comparison
is what catches a stray cell. `final_screen_problems` is the one check of the last screen for
every test that runs the image to its last wait.
"""

import re

ROWS = 25
COLUMNS = 80

# Attribute bytes: foreground in the low four bits, background in the next three (only the
# eight dark colours), blinking in the top bit.
BLACK, BLUE, GREEN, RED, BROWN, LIGHT_GREY, WHITE = 0, 1, 2, 4, 6, 7, 15
BLINK = 0x80


def attribute(foreground, background=BLACK):
    return background << 4 | foreground


WHITE_ON_BLACK = attribute(WHITE)
WHITE_ON_BLUE = attribute(WHITE, BLUE)
GREEN_ON_BLUE = attribute(GREEN, BLUE)
# The program asks for red on yellow; yellow is one of the bright colours, which a background
# cannot have, so the Vs show on its dark half, brown.
RED_ON_BROWN = attribute(RED, BROWN)


def in_span(column, row, first, last):
    """Whether the cell lies between the cells first and last ((column, row), both included)
    in reading order."""
    return (first[1], first[0]) <= (row, column) <= (last[1], last[0])


class ExpectedScreen:
    """One screen as expected: rows of literal text (a compiled pattern where the text is the
    machine's own; missing rows are blank), the character of blank cells, a rule giving each
    cell's attribute from its place and its expected character, the cursor (column, row), and
    further checks of properties (functions of the screen that return their problems)."""

    def __init__(self, name, rows, attribute, cursor, blank=" ", checks=()):
        assert len(rows) <= ROWS and all(isinstance(row, re.Pattern) or len(row) <= COLUMNS
                                         for row in rows), name
        self.name = name
        self.rows = list(rows) + [""] * (ROWS - len(rows))
        self.attribute = attribute
        self.cursor = cursor
        self.blank = blank
        self.checks = checks

    def expected_text(self, screen, row):
        """The row's expected characters, all 80; for a pattern row the screen's own row if it
        matches, else None."""
        text = self.rows[row]
        if isinstance(text, re.Pattern):
            found = screen_row(screen, row).rstrip(self.blank)
            if not text.fullmatch(found):
                return None
            text = found
        return text.ljust(COLUMNS, self.blank)

    def problems(self, screen):
        """What differs between the screen and this one, the first differing rows named; an
        empty list if nothing."""
        text_rows = []
        attribute_rows = []
        for row in range(ROWS):
            found = screen_row(screen, row)
            want = self.expected_text(screen, row)
            if want is None:
                text_rows.append("row %d: expected a row matching %r\n        found    %r"
                                 % (row, self.rows[row].pattern, found.rstrip(self.blank)))
                want = found
            elif want != found:
                text_rows.append("row %d: %s" % (row, text_difference(want, found, self.blank)))
            cells = [(column, self.attribute(column, row, want[column]),
                      screen.attr(column, row)) for column in range(COLUMNS)]
            wrong = [cell for cell in cells if cell[1] != cell[2]]
            if wrong:
                attribute_rows.append(
                    "row %d: %d attributes differ, first at column %d: expected %#04x, found "
                    "%#04x" % (row, len(wrong), wrong[0][0], wrong[0][1], wrong[0][2]))
        problems = first_of(text_rows, "rows of text") + first_of(attribute_rows,
                                                                  "rows of attributes")
        if screen.cursor is not None and screen.cursor != self.cursor:
            problems.append("cursor: expected %s, found %s" % (self.cursor, screen.cursor))
        for check in self.checks:
            problems += check(screen)
        return problems


def screen_row(screen, row):
    return "".join(chr(screen.char(column, row)) for column in range(COLUMNS))


def text_difference(want, found, blank):
    """The difference of two rows for a message, without their trailing blank cells."""
    if want.rstrip(" \0") == found.rstrip(" \0"):
        tail = found[len(want.rstrip(blank)):]
        return "%r as expected, but its blank cells hold %r, not %r" % (
            want.rstrip(blank), "".join(sorted(set(tail) - {blank})), blank)
    return "expected %r\n        found    %r" % (want.rstrip(blank), found.rstrip(blank))


def first_of(problems, what, limit=4):
    if len(problems) > limit:
        return problems[:limit] + ["... %d %s differ in all" % (len(problems), what)]
    return problems


def white_on_black(column, row, char):
    return WHITE_ON_BLACK


# 1. Numbers in three bases, wrong bases shown in decimal, then all colour combinations.

def colour_table_attribute(column, row, char):
    # The 256 X from (0, 19) on: the nth in attribute n, so every foreground on every
    # background comes once, in order, and the second half blinks.
    n = (row - 19) * COLUMNS + column
    return n if 0 <= n < 256 else WHITE_ON_BLACK


COLOUR_TABLE = ExpectedScreen("after the colour table", [
    "Test der formatierten Ausgabe zur Basis:",
    "Dezimal: -30 ; Binaer: 11111111111111111111111111100010 ; Hexadezimal: FFFFFFE2",
    "Dezimal: -24 ; Binaer: 11111111111111111111111111101000 ; Hexadezimal: FFFFFFE8",
    "Dezimal: -18 ; Binaer: 11111111111111111111111111101110 ; Hexadezimal: FFFFFFEE",
    "Dezimal: -12 ; Binaer: 11111111111111111111111111110100 ; Hexadezimal: FFFFFFF4",
    "Dezimal: -6 ; Binaer: 11111111111111111111111111111010 ; Hexadezimal: FFFFFFFA",
    "Dezimal: 0 ; Binaer: 0 ; Hexadezimal: 00",
    "Dezimal: 6 ; Binaer: 110 ; Hexadezimal: 06",
    "Dezimal: 12 ; Binaer: 1100 ; Hexadezimal: 0C",
    "Dezimal: 18 ; Binaer: 10010 ; Hexadezimal: 12",
    "Dezimal: 24 ; Binaer: 11000 ; Hexadezimal: 18",
    "",
    "Test mit falscher Basis: out.print(133,7): 250",
    "Test mit falscher Basis: out.print(133,1): 133",
    "Test mit falscher Basis: out.print(133,0): 133",
    "Test mit falscher Basis: out.print(133,-2): 133",
    "Test mit falscher Basis: out.print(133,120): 133",
    "",
    "Es folgen alle Farbkombinationen:",
    "X" * 80,
    "X" * 80,
    "X" * 80,
    "X" * 16,
], colour_table_attribute, cursor=(0, 24))


# 2. Coloured columns under the text that describes them; the bottom right cell stays blank.

def columns_attribute(column, row, char):
    if row < 6 or char != "#":
        return WHITE_ON_BLACK
    # Column c in colour c mod 16 as foreground and background: the first eight of every
    # sixteen show no '#' (same colour on same colour), the bright eight show it on their dark
    # half. Every second column blinks, starting with the second: the first is plain black.
    colour = column % 16
    return (BLINK if column % 2 else 0) | attribute(colour, colour & 7)


COLUMNS_SCREEN = ExpectedScreen("after the coloured columns", [
    "",
    "Hier Bildschirm sollten im unteren Bereich bunte Spalten erscheinen. Bei diesen",
    "sollten jeweils im Wechsel acht Spalten ohne und acht Spalten mit dem #-Zeichen",
    "versehen sein. Darueber hinaus sollten diese kaskadierend blinken. Das Bild muss",
    " mit einer schwarzen Spalte beginnen.",
    "",
] + ["#" * 80] * 18 + ["#" * 79], columns_attribute, cursor=(79, 24))


# 3. Four Vs, then text whose last line is about to be overwritten.

V_SHAPES = [
    "x                 xx                 xx                 xx                 x",
    " x               x  x               x  x               x  x               x",
    "  x             x    x             x    x             x    x             x",
    "   x           x      x           x      x           x      x           x",
    "    x         x        x         x        x         x        x         x",
    "     x       x          x       x          x       x          x       x",
    "      x     x            x     x            x     x            x     x",
    "       x   x              x   x              x   x              x   x",
    "        x x                x x                x x                x x",
    "         x                  x                  x                  x",
    "",
    "Test der Sonderzeicheninterpretation:",
    "Hier stehen jetzt fuenf Worte",
    "und auf der naechsten Zeile geht es weiter.",
]


def v_shapes_attribute(column, row, char):
    return RED_ON_BROWN if row < 10 and char == "x" else WHITE_ON_BLACK


V_SCREEN = ExpectedScreen("after the V shapes", V_SHAPES + [
    'Hier wird gleich "Hier" ueberschrieben',
], v_shapes_attribute, cursor=(0, 15))


# 4. "Dort" over "Hier" in green on blue; the texts after it keep that colour, the long one
# wrapped at the screen's edge.

def dort_attribute(column, row, char):
    green = (in_span(column, row, (0, 14), (3, 14))       # Dort
             or in_span(column, row, (0, 16), (59, 17))   # the sentence longer than a row
             or in_span(column, row, (0, 19), (23, 21)))  # the announcement of scrolling
    return GREEN_ON_BLUE if green else v_shapes_attribute(column, row, char)


DORT_SCREEN = ExpectedScreen('after "Dort" and the long sentence', V_SHAPES + [
    'Dort wird gleich "Hier" ueberschrieben',
    "",
    "Das ist ein Testsatz, der laenger als 80 Zeichen sein soll. Mal sehen, ob der Ze",
    "ilenumbruch klappt. Haha Haha Haha Haha Haha Haha Haha Haha.",
    "",
    "Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens mit der selber ",
    "zu schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit ein",
    "er einfachen Zuweisung).",
], dort_attribute, cursor=(0, 24))


# 5. The announcement 40 times, without line breaks, in changing colours: the screen keeps the
# last lines, and the line that scrolled in last is empty.

SCROLLED_ROWS = [
    "ethode geloest werden - Zusatzaufgabe (und nicht mit einer einfachen Zuweisung).",
    "Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens mit der selber ",
    "zu schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit ein",
    "er einfachen Zuweisung).Gleich wird das Scrollen getestet. Das Scrollen sollte u",
    "ebrigens mit der selber zu schreibenden memcpy-Methode geloest werden - Zusatzau",
    "fgabe (und nicht mit einer einfachen Zuweisung).Gleich wird das Scrollen geteste",
    "t. Das Scrollen sollte uebrigens mit der selber zu schreibenden memcpy-Methode g",
    "eloest werden - Zusatzaufgabe (und nicht mit einer einfachen Zuweisung).Gleich w",
    "ird das Scrollen getestet. Das Scrollen sollte uebrigens mit der selber zu schre",
    "ibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit einer einfa",
    "chen Zuweisung).Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens",
    " mit der selber zu schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (u",
    "nd nicht mit einer einfachen Zuweisung).Gleich wird das Scrollen getestet. Das S",
    "crollen sollte uebrigens mit der selber zu schreibenden memcpy-Methode geloest w",
    "erden - Zusatzaufgabe (und nicht mit einer einfachen Zuweisung).Gleich wird das ",
    "Scrollen getestet. Das Scrollen sollte uebrigens mit der selber zu schreibenden ",
    "memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit einer einfachen Zuw",
    "eisung).Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens mit der",
    " selber zu schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht",
    " mit einer einfachen Zuweisung).Gleich wird das Scrollen getestet. Das Scrollen ",
    "sollte uebrigens mit der selber zu schreibenden memcpy-Methode geloest werden - ",
    "Zusatzaufgabe (und nicht mit einer einfachen Zuweisung).Gleich wird das Scrollen",
    " getestet. Das Scrollen sollte uebrigens mit der selber zu schreibenden memcpy-M",
    "ethode geloest werden - Zusatzaufgabe (und nicht mit einer einfachen Zuweisung).",
]
SENTENCE_STARTS = [match.start() for match in re.finditer("Gleich", "".join(SCROLLED_ROWS))]


def scrolled_attribute(column, row, char):
    # Each announcement in one foreground colour on black (the dark grey background asked for
    # is a bright colour), each "Gleich" starting the next of the sixteen: the 40th and last,
    # ending on row 23, in colour 39 mod 16 = 7, so the end of the 30th at the top in 13. The
    # empty line below it is in the colour in use.
    if row == ROWS - 1:
        return LIGHT_GREY
    starts = sum(1 for start in SENTENCE_STARTS if start <= row * COLUMNS + column)
    return (13 + starts) % 16


SCROLLED_SCREEN = ExpectedScreen("after scrolling", SCROLLED_ROWS, scrolled_attribute,
                                 cursor=(0, 24))


# 6. The blue screen: white on blue everywhere, its message at the top left, empty cells NUL.

BLUE_SCREEN = ExpectedScreen("on the blue screen", [
    "Error : Damn Fucking Error",
    " I hope that will never happen again",
    "",
    " BLUBB ",
], lambda column, row, char: WHITE_ON_BLUE, cursor=(0, 4), blank="\0")


# 7. Special characters (the screen has no umlauts: they are left out), the addresses of two
# neighbouring ints, the limits of an unsigned int in hexadecimal, "Ende.".

ADDRESSES = re.compile(r"x: 0x([0-9A-F]{8}); y: 0x([0-9A-F]{8})")
ADDRESSES_ROW = 7


def neighbouring_addresses(screen):
    found = ADDRESSES.fullmatch(screen_row(screen, ADDRESSES_ROW).rstrip())
    if found is None:
        return []  # the row's own problem
    x, y = (int(text, 16) for text in found.groups())
    if abs(x - y) != 4:
        return ["x at %#x and y at %#x are not two neighbouring ints" % (x, y)]
    return []


def final_screen(bar):
    """The last screen; with bar, after its wait's turning bar has run, leaving '/'."""
    return ExpectedScreen("at the end" + (" after the last bar" if bar else ""), [
        "",
        "",
        "Sonderzeichentest:",
        ";,:.-_",
        "",
        "Ausgabe von Adressen...",
        "Wie weit liegen sie auseinander? Warum?",
        ADDRESSES,
        "",
        "Test von Grenzwerten:",
        "0x0: 00",
        "0xFFFFFFFF: FFFFFFFF",
        "",
        "Ende.",
        "",
        "",
        "/" if bar else "",
    ], white_on_black, cursor=(1, 16) if bar else (0, 16), checks=[neighbouring_addresses])


# The screens at the seven waits in order, each turning bar skipped.
SCREENS = [COLOUR_TABLE, COLUMNS_SCREEN, V_SCREEN, DORT_SCREEN, SCROLLED_SCREEN, BLUE_SCREEN,
           final_screen(bar=False)]


def final_screen_problems(screen, bar):
    """What differs between the screen and the output test's screen at its last wait, with the
    screen rendered after them; with bar, after that wait's turning bar has run. An empty list
    if nothing."""
    problems = final_screen(bar).problems(screen)
    if problems:
        problems.append(screen.render())
    return problems
