#ifndef PLATFORM_FONT8X16_H
#define PLATFORM_FONT8X16_H

// The framebuffer screen's font: for each byte of a cell, its glyph as it stands in code page
// 437, 16 rows from the top, bit 7 the leftmost of 8 pixels (font8x16.cc, which
// tools/font8x16.py writes).
extern const unsigned char FONT_8X16[256][16];

#endif
