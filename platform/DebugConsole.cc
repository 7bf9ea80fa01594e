#include "platform/DebugConsole.h"

#include "device/conversion.h"

void DebugConsole::write(int value)
{
    char text[12];
    int2Char(value, text, sizeof text);
    write(text);
}
