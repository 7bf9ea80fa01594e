/*
 * Plain accessors that read or replace a cell's character and attribute independently.
 */
#include "device/CgaChar.h"

void CgaChar::setChar(char c)
{
    character = c;
}

char CgaChar::getChar() const
{
    return character;
}

void CgaChar::setAttr(const CgaAttr& a)
{
    attribute = a;
}

CgaAttr CgaChar::getAttr() const
{
    return attribute;
}
