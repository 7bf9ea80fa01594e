#ifndef PLATFORM_TEXTSCREEN_H
#define PLATFORM_TEXTSCREEN_H

// The colour adapter's text screen as the hardware lays it out: the one description, for the
// screen's layer (device/CgaScreen) and for the crash report, which writes its summary below a
// blue screen straight into text memory, so that a damaged screen object cannot stop it.
// 80x25 cells of a character byte and an attribute byte from 0xB8000; the cursor is the cell
// number row * COLUMNS + column in the CRT controller's registers 14 (high byte) and 15 (low
// byte), selected through its index port.
struct TextScreen {
    static const unsigned long MEMORY = 0xB8000;
    static const int ROWS = 25;
    static const int COLUMNS = 80;
    static const unsigned int INDEX_PORT = 0x3D4;
    static const unsigned int DATA_PORT = 0x3D5;
    static const unsigned int CURSOR_HIGH = 14;
    static const unsigned int CURSOR_LOW = 15;
    // White on blue, the blue screen's attribute.
    static const unsigned char BLUE_SCREEN = 0x1F;
};

#endif
