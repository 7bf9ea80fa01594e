#ifndef DEVICE_CGACHAR_H
#define DEVICE_CGACHAR_H

#include "device/CgaAttr.h"

// One two-byte cell of text memory: the character code, then its attribute. The screen views
// text memory as an array of these and works on the cells in place; nothing else constructs
// one.
class CgaChar
{
public:
    void setChar(char c);
    char getChar() const;
    void setAttr(const CgaAttr& a);
    CgaAttr getAttr() const;

private:
    char character;
    CgaAttr attribute;
};

static_assert(sizeof(CgaChar) == 2, "a cell of text memory is two bytes");

#endif
