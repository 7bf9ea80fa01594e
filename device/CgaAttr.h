#ifndef DEVICE_CGAATTR_H
#define DEVICE_CGAATTR_H

// The attribute byte of a text cell, laid out as the adapter reads it: bits 0-3 foreground,
// bits 4-6 background, bit 7 blink. Each setter replaces exactly its own field.
class CgaAttr
{
public:
    // The adapter's sixteen palette colours, numbered as the hardware numbers them. Only
    // BLACK to LIGHT_GREY fit the three-bit background field; a lighter colour given as a
    // background shows as its dark counterpart.
    enum Color {
        BLACK,
        BLUE,
        GREEN,
        CYAN,
        RED,
        MAGENTA,
        BROWN,
        LIGHT_GREY,
        DARK_GREY,
        LIGHT_BLUE,
        LIGHT_GREEN,
        LIGHT_CYAN,
        LIGHT_RED,
        LIGHT_MAGENTA,
        YELLOW,
        WHITE
    };

    // The bits each setter keeps; the rest is its own field.
    enum AttrMaskAndShifts { FOREGROUND_KEEP = 0xF0, BACKGROUND_KEEP = 0x8F, BLINK_KEEP = 0x7F };

    CgaAttr(Color foreground, Color background, bool blink) : attrByte(0)
    {
        setBackground(background);
        setBlinkState(blink);
        setForeground(foreground);
    }

    void setForeground(Color c) { setOperation(Color(c & 0x0F), 0, FOREGROUND_KEEP); }

    void setBackground(Color c) { setOperation(Color(c & 0x07), 4, BACKGROUND_KEEP); }

    void setBlinkState(bool b) { setOperation(Color(b ? 1 : 0), 7, BLINK_KEEP); }

    unsigned int getAttr() const { return attrByte; }

    void setInitial(Color foreground, Color background, bool blink)
    {
        attrByte = static_cast<unsigned char>((blink ? 0x80 : 0) | ((background & 7) << 4) |
                                              (foreground & 0x0F));
    }

private:
    void setOperation(Color value, short shift, AttrMaskAndShifts keepMask)
    {
        attrByte = static_cast<unsigned char>((attrByte & keepMask) | (value << shift));
    }

    unsigned char attrByte;
};

#endif
