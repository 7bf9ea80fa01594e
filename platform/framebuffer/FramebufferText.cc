/*
 * Turns character cells into pixels, working out everything it needs from a framebuffer mode that
 * fits must have accepted first. start takes over the mode, lets derive compute the palette, scale
 * and origin, and blackens the screen. Each draw then compares the cells with the shown copy and
 * sends differences through drawCell down to putPixel. restart distrusts both the copy and the
 * derived values: it computes the latter again and draws the whole text if the range still
 * matches.
 */
#include "platform/framebuffer/FramebufferText.h"

#include "platform/framebuffer/font8x16.h"

namespace
{

// The adapter's 16 colours as 8-bit red, green and blue: the dark eight (brown's green
// halved), then each brightened by a third of the range.
const unsigned char COLOURS[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

const unsigned int TEXT_WIDTH = TextScreen::COLUMNS * FramebufferText::CELL_WIDTH;
const unsigned int TEXT_HEIGHT = TextScreen::ROWS * FramebufferText::CELL_HEIGHT;

// Two cells at once, read as one word: the cells are compared by pairs.
typedef unsigned int __attribute__((may_alias)) CellPair;

// An 8-bit colour value in a field of size bits at position.
unsigned int field(unsigned char value, unsigned char position, unsigned char size)
{
    // Keeps the value's top bits: 0xAA in a 5-bit field at position 11 becomes 0x15, then 0xA800.
    return (static_cast<unsigned int>(value) >> (8 - size)) << position;
}

// The bytes from the first pixel to the last of the text area at scale in mode.
unsigned int drawnBytes(const FramebufferMode& mode, unsigned int bytesPerPixel, unsigned int scale)
{
    // The last row counts up to its last text pixel, not a whole pitch: 1920x1080 with 4-byte
    // pixels and pitch 7680 at scale 2 gives 799 * 7680 + 1280 * 4 = 6141440.
    return (TEXT_HEIGHT * scale - 1) * mode.pitch + TEXT_WIDTH * scale * bytesPerPixel;
}

bool fieldFits(unsigned char position, unsigned char size, unsigned int bits)
{
    // A size above 8 would make the shift count in field negative.
    return size >= 1 && size <= 8 && position + size <= bits;
}

} // namespace

bool FramebufferText::fits(const FramebufferMode& mode)
{
    // Rounded up, so that 15 bits take 2 bytes.
    unsigned int bytes = (mode.bitsPerPixel + 7) / 8;
    // The pitch limit, 33554432 / 400 = 83886, keeps the 400 unscaled rows within
    // MOST_DRAWN_BYTES, so scaleFor may stop at 1 without checking again.
    return mode.address != nullptr && mode.bitsPerPixel >= 15 && mode.bitsPerPixel <= 32 &&
           fieldFits(mode.redPosition, mode.redSize, mode.bitsPerPixel) &&
           fieldFits(mode.greenPosition, mode.greenSize, mode.bitsPerPixel) &&
           fieldFits(mode.bluePosition, mode.blueSize, mode.bitsPerPixel) &&
           mode.width >= TEXT_WIDTH && mode.height >= TEXT_HEIGHT &&
           mode.pitch >= mode.width * bytes && mode.pitch <= MOST_DRAWN_BYTES / TEXT_HEIGHT;
}

unsigned int FramebufferText::scaleFor(const FramebufferMode& mode)
{
    unsigned int bytes = (mode.bitsPerPixel + 7) / 8;
    // The tighter direction decides: 1920 / 640 = 3 but 1080 / 400 = 2, so 2. At 5120x2880 with
    // pitch 20480 it starts at 7, and the byte limit below brings it down to 4.
    unsigned int scale = mode.width / TEXT_WIDTH;
    if (mode.height / TEXT_HEIGHT < scale) {
        scale = mode.height / TEXT_HEIGHT;
    }
    // The enlarged rows lie inside the mode's, whose bytes a 32-bit address reaches
    // (FramebufferScreen takes no other): no product here overflows.
    while (scale > 1 && drawnBytes(mode, bytes, scale) > MOST_DRAWN_BYTES) {
        --scale;
    }
    return scale;
}

void FramebufferText::start(const FramebufferMode& newMode, const unsigned short* newCells)
{
    mode = newMode;
    cells = newCells;
    // Must come before the clearing, which uses the palette and bytesPerPixel.
    derive();
    for (unsigned int row = 0; row < mode.height; ++row) {
        unsigned char* pixel = mode.address + row * mode.pitch;
        for (unsigned int column = 0; column < mode.width; ++column) {
            putPixel(pixel, palette[0]);
            pixel += bytesPerPixel;
        }
    }
    // A zero cell is black on black, which matches the cleared pixels, so the first draw can skip
    // cells that are still zero.
    for (unsigned short& cell : shown) {
        cell = 0;
    }
    shownCursor = CELLS;
    started = true;
}

void FramebufferText::draw(unsigned int cursor)
{
    if (!started) {
        return;
    }
    // All positions outside the cells become one value, so a move from one to another counts as no
    // change.
    if (cursor > static_cast<unsigned int>(CELLS)) {
        cursor = CELLS;
    }
    const CellPair* now = reinterpret_cast<const CellPair*>(cells);
    const CellPair* before = reinterpret_cast<const CellPair*>(shown);
    // Relies on CELLS being even (2000 cells, 1000 pairs); an odd last cell would never be
    // compared.
    for (int pair = 0; pair < CELLS / 2; ++pair) {
        if (now[pair] == before[pair]) {
            continue;
        }
        for (int cell = 2 * pair; cell < 2 * pair + 2; ++cell) {
            unsigned short value = cells[cell];
            if (value != shown[cell]) {
                // Recorded before the pixels are written: after an interruption the copy may claim
                // a cell that is half drawn, which is why restart does not compare with it.
                shown[cell] = value;
                drawCell(cell, value, static_cast<unsigned int>(cell) == cursor);
            }
        }
    }
    // By now shown equals the cells, so both cursor cells can be drawn from it. An unmoved cursor
    // needs nothing here, as the loop drew its cell with the cursor if it changed.
    if (cursor != shownCursor) {
        if (shownCursor < static_cast<unsigned int>(CELLS)) {
            drawCell(static_cast<int>(shownCursor), shown[shownCursor], false);
        }
        if (cursor < static_cast<unsigned int>(CELLS)) {
            drawCell(static_cast<int>(cursor), shown[cursor], true);
        }
        shownCursor = cursor;
    }
}

bool FramebufferText::restart(unsigned int cursor, const unsigned char* first,
                              const unsigned char* end)
{
    derive();
    // Checked before the first pixel is written, as a shifted range could reach addresses that
    // were never mapped.
    if (drawnFirst() != first || drawnEnd() != end) {
        return false;
    }
    if (cursor > static_cast<unsigned int>(CELLS)) {
        cursor = CELLS;
    }
    for (int cell = 0; cell < CELLS; ++cell) {
        shown[cell] = cells[cell];
        drawCell(cell, shown[cell], static_cast<unsigned int>(cell) == cursor);
    }
    shownCursor = cursor;
    return true;
}

unsigned char* FramebufferText::drawnFirst() const
{
    return origin;
}

unsigned char* FramebufferText::drawnEnd() const
{
    return origin + drawnBytes(mode, bytesPerPixel, scale);
}

void FramebufferText::derive()
{
    bytesPerPixel = (mode.bitsPerPixel + 7) / 8;
    for (int colour = 0; colour < 16; ++colour) {
        palette[colour] = pixelValue(colour);
    }
    scale = scaleFor(mode);
    // Halving before multiplying keeps the origin on a whole row and pixel: 1920x1080 at scale 2
    // leaves 140 rows above and 320 pixels to the left. Needs bytesPerPixel and scale from above.
    origin = mode.address + (mode.height - TEXT_HEIGHT * scale) / 2 * mode.pitch +
             (mode.width - TEXT_WIDTH * scale) / 2 * bytesPerPixel;
}

void FramebufferText::drawCell(int cell, unsigned short value, bool withCursor)
{
    // The high byte is the attribute, the low byte the character: 0x1F41 is glyph 0x41 in colour
    // 15 on colour 1.
    unsigned char attribute = static_cast<unsigned char>(value >> 8);
    unsigned int foreground = palette[attribute & 0x0F];
    // Bit 7 blinks on the adapter; the background has the three bits below it.
    unsigned int background = palette[(attribute >> 4) & 0x07];
    const unsigned char* glyph = FONT_8X16[value & 0xFF];
    int row = cell / TextScreen::COLUMNS;
    int column = cell % TextScreen::COLUMNS;
    // Cell 85 is row 1, column 5; at scale 2 its corner lies 32 pixel rows down and 80 pixels
    // right of the origin.
    unsigned char* line = origin +
                          static_cast<unsigned int>(row * CELL_HEIGHT) * scale * mode.pitch +
                          static_cast<unsigned int>(column * CELL_WIDTH) * scale * bytesPerPixel;
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        unsigned int bits = glyph[y];
        // Setting all bits of font rows 14 and 15 paints them wholly in the foreground colour.
        if (withCursor && y >= CELL_HEIGHT - CURSOR_HEIGHT) {
            bits = 0xFF;
        }
        // The font's row as scale rows of pixels, each of its pixels scale wide.
        for (unsigned int copy = 0; copy < scale; ++copy) {
            unsigned char* pixel = line;
            for (int x = 0; x < CELL_WIDTH; ++x) {
                unsigned int value = (bits & (0x80u >> x)) != 0 ? foreground : background;
                for (unsigned int wide = 0; wide < scale; ++wide) {
                    putPixel(pixel, value);
                    pixel += bytesPerPixel;
                }
            }
            line += mode.pitch;
        }
    }
}

void FramebufferText::putPixel(unsigned char* pixel, unsigned int value)
{
    // Modes that fit have 2, 3 or 4 bytes per pixel. Three go out singly, lowest first, since a
    // 4-byte store would spill into the next pixel, or past the drawn end after the last.
    switch (bytesPerPixel) {
    case 4:
        *reinterpret_cast<volatile unsigned int*>(pixel) = value;
        break;
    case 2:
        *reinterpret_cast<volatile unsigned short*>(pixel) = static_cast<unsigned short>(value);
        break;
    default:
        for (unsigned int byte = 0; byte < bytesPerPixel; ++byte) {
            reinterpret_cast<volatile unsigned char*>(pixel)[byte] =
                static_cast<unsigned char>(value >> (8 * byte));
        }
        break;
    }
}

unsigned int FramebufferText::pixelValue(int colour) const
{
    // Bits outside the three fields stay zero. Colour 6 (AA, 55, 00) with 5, 6 and 5 bits at 11, 5
    // and 0 gives 0xA800 | 0x02A0 = 0xAAA0.
    const unsigned char* rgb = COLOURS[colour];
    return field(rgb[0], mode.redPosition, mode.redSize) |
           field(rgb[1], mode.greenPosition, mode.greenSize) |
           field(rgb[2], mode.bluePosition, mode.blueSize);
}
