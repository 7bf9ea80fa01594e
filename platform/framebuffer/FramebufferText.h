#ifndef PLATFORM_FRAMEBUFFERTEXT_H
#define PLATFORM_FRAMEBUFFERTEXT_H

#include "platform/framebuffer/FramebufferMode.h"
#include "platform/text/textScreen.h"

// The 80x25 cells of text memory drawn into a linear framebuffer, as the colour adapter would
// show them: each cell 8x16 pixels in the font of font8x16.h, in the adapter's 16 colours, the
// whole 640x400 enlarged by the largest whole factor that the mode holds (scale: 2 on
// 1920x1080, so that the text fills today's screens as it filled the adapter's) and centred
// in it; a font pixel is then a square of scale by scale pixels. The cursor covers the bottom
// two font rows of its cell in the cell's foreground colour. A cell whose blink bit is set shows
// steadily: nothing here has a clock to blink by, so the bit only keeps the background to the eight
// dark colours, as on the adapter.
//
// It keeps a copy of the cells as it last drew them and draws only the cells that differ, and
// the cursor's old and new cells: a scroll, which changes most cells, is drawn again from the
// cells, never by reading the framebuffer back (which can be slow, or not memory at all).
//
// No constructor: a zeroed object (the bss) is one that draws nothing until start.
class FramebufferText
{
public:
    static const int CELL_WIDTH = 8;
    static const int CELL_HEIGHT = 16;
    static const int CELLS = TextScreen::ROWS * TextScreen::COLUMNS;
    // The rows of pixels of a cell that the cursor covers, from the bottom.
    static const int CURSOR_HEIGHT = 2;

    // The most bytes from the first pixel drawn to the last: what the page map gives the
    // framebuffer (FramebufferScreen's page tables).
    static const unsigned int MOST_DRAWN_BYTES = 32u << 20;

    // Whether the cells fit into mode and can be drawn there: direct colour of 15 to 32 bits
    // per pixel, at least 640x400 pixels, and the part drawn unscaled no more than
    // MOST_DRAWN_BYTES long.
    static bool fits(const FramebufferMode& mode);

    // The factor the cells are drawn at in mode, which must fit: the largest whole one at which
    // the enlarged text area lies inside the mode's pixels and its part drawn is no more than
    // MOST_DRAWN_BYTES long; 1 where only that fits.
    static unsigned int scaleFor(const FramebufferMode& mode);

    // From now on draws cells (80x25 cells of character and attribute, as in text memory) into
    // mode, which must fit: the whole framebuffer black first, every cell black on black.
    void start(const FramebufferMode& mode, const unsigned short* cells);

    // Draws the cells that changed since the last call, and the cursor at cell number cursor
    // (none where it lies outside the cells).
    void draw(unsigned int cursor);

    // For a drawing that a fault interrupted, whose state may be what failed: works out again
    // what start derived from the mode (the palette, the factor, the origin) and, where the
    // part drawn then is still [first, end), draws every cell and the cursor anew. False, with
    // nothing drawn, where it is not: the mode itself is damaged.
    bool restart(unsigned int cursor, const unsigned char* first, const unsigned char* end);

    // The bytes of the framebuffer that drawing writes, [first, end): what must be mapped.
    unsigned char* drawnFirst() const;
    unsigned char* drawnEnd() const;

private:
    // The palette, the factor and the origin, from mode.
    void derive();
    void drawCell(int cell, unsigned short value, bool withCursor);
    void putPixel(unsigned char* pixel, unsigned int value);
    unsigned int pixelValue(int colour) const;

    FramebufferMode mode;
    const unsigned short* cells;
    // The top left pixel of the first cell.
    unsigned char* origin;
    unsigned int bytesPerPixel;
    // The side of the square of pixels that one pixel of the font becomes.
    unsigned int scale;
    // Each of the 16 colours as a pixel of this mode.
    unsigned int palette[16];
    // The cells and the cursor as last drawn.
    unsigned short shown[CELLS];
    unsigned int shownCursor;
    bool started;
};

#endif
