"""The text screen read back from a picture of a framebuffer that the images for UEFI draw
into (platform/framebuffer): the 80x25 cells of 8x16 pixels, enlarged by the largest whole
factor that the picture holds (each pixel of the font a square of that side) and centred in
it, each decoded by an exact match of its pixels with a glyph of the project's font
(platform/framebuffer/font8x16.cc) in one of the 16 colours on one of the 8 dark ones. The
cursor is the bottom two pixel rows of its cell in the foreground colour.

A cell that matches no glyph, or shows other colours, is a problem the reader reports; the
result is a Screen as text_screen.py has it, its attribute bytes with the foreground taken as
the background where a cell's glyph is blank (nothing shows it)."""

import functools
import os
import re

from text_screen import COLUMNS, ROWS, Screen

FONT_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform",
                           "framebuffer", "font8x16.cc")
CELL_WIDTH, CELL_HEIGHT = 8, 16
CURSOR_ROWS = (14, 15)
# The adapter's 16 colours as 8-bit red, green, blue.
COLOURS = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
           (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
           (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
           (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]


@functools.lru_cache(maxsize=None)
def font_rows():
    """The font's 256 glyphs, each 16 rows as bytes, bit 7 the leftmost pixel."""
    with open(FONT_SOURCE) as source:
        text = source.read()
    body = text[text.index("FONT_8X16[256][16] = {"):]
    rows = [bytes(int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]{2})", glyph))
            for glyph in re.findall(r"\{([^{}]*)\}", body)]
    assert len(rows) == 256 and all(len(glyph) == CELL_HEIGHT for glyph in rows)
    return rows


@functools.lru_cache(maxsize=None)
def font_glyphs():
    """{16 rows of the glyph as bytes: the character code it shows}, the printable ASCII code
    first where glyphs are the same (the blank one is the space)."""
    rows = font_rows()
    glyphs = {}
    for code in list(range(32, 127)) + list(range(256)):
        glyphs.setdefault(rows[code], code)
    return glyphs


BLANK = "blank"


def appearance(code, attribute):
    """What a cell of character code and attribute looks like in the framebuffer: (BLANK,
    background) where no pixel shows the foreground (a blank glyph, or the foreground the same
    colour as the background), else (the first code with that glyph, foreground, background).
    Bit 7, blinking, is drawn steadily."""
    glyph = font_rows()[code]
    foreground, background = attribute & 15, (attribute >> 4) & 7
    if not any(glyph) or foreground == background:
        return (BLANK, background)
    return (font_glyphs()[glyph], foreground, background)


def read_ppm(path):
    """(width, height, pixels as bytes of red, green, blue) of a binary PPM file, as QEMU's
    screendump writes it."""
    with open(path, "rb") as file:
        data = file.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("%s is no 8-bit binary PPM picture" % path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:position + 1 + width * height * 3]


def scale_of(width, height):
    """The factor the text is enlarged by in a picture of width x height pixels (the bound on
    the bytes drawn lies beyond every picture the tests take)."""
    return max(1, min(width // (COLUMNS * CELL_WIDTH), height // (ROWS * CELL_HEIGHT)))


def decode(path):
    """(Screen, problems) of the picture at path: the cells and the cursor (None if no cell
    shows one), and the cells that could not be read; a cell whose font pixels are not squares
    of one colour each is one of them."""
    width, height, pixels = read_ppm(path)
    glyphs = font_glyphs()
    scale = scale_of(width, height)
    left = (width - COLUMNS * CELL_WIDTH * scale) // 2
    top = (height - ROWS * CELL_HEIGHT * scale) // 2
    memory = bytearray()
    cursor = None
    problems = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            cell = []
            square = True
            for y in range(CELL_HEIGHT * scale):
                start = ((top + row * CELL_HEIGHT * scale + y) * width + left
                         + column * CELL_WIDTH * scale) * 3
                line = pixels[start:start + CELL_WIDTH * scale * 3]
                if y % scale == 0:
                    first = line
                    cell.append([tuple(line[x * scale * 3:x * scale * 3 + 3])
                                 for x in range(CELL_WIDTH)])
                square = square and line == first and all(
                    line[x * 3:x * 3 + 3] == line[(x - x % scale) * 3:(x - x % scale) * 3 + 3]
                    for x in range(CELL_WIDTH * scale))
            code, attribute, has_cursor = decode_cell(cell, glyphs)
            if not square:
                code = None
            if code is None:
                problems.append("cell (%d, %d) matches no glyph in the screen's colours"
                                % (column, row))
                code, attribute = ord("?"), 0
            if has_cursor:
                cursor = (column, row)
            memory += bytes([code, attribute])
    return Screen(bytes(memory), cursor), problems


def decode_cell(cell, glyphs):
    """(character code, attribute, whether the cursor shows) of one cell's 16 rows of 8
    pixels; (None, None, False) where it matches nothing."""
    colours = sorted({pixel for line in cell for pixel in line})
    if any(colour not in COLOURS for colour in colours) or len(colours) > 2:
        return None, None, False
    if len(colours) == 1:
        index = COLOURS.index(colours[0])
        if index > 7:
            return None, None, False
        return ord(" "), index << 4 | index, False
    for foreground, background in (colours, colours[::-1]):
        fore, back = COLOURS.index(foreground), COLOURS.index(background)
        if back > 7:
            continue
        bitmap = bytes(sum(0x80 >> x for x in range(CELL_WIDTH) if line[x] == foreground)
                       for line in cell)
        attribute = back << 4 | fore
        if bitmap in glyphs:
            return glyphs[bitmap], attribute, False
        if all(bitmap[y] == 0xFF for y in CURSOR_ROWS):
            for glyph, code in glyphs.items():
                if all(glyph[y] == bitmap[y] for y in range(CELL_HEIGHT) if y not in CURSOR_ROWS):
                    return code, attribute, True
    return None, None, False

