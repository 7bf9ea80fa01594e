/*
 * Formats an int as signed decimal and passes it to the text overload.
 */
#include "platform/text/DebugConsole.h"

#include "platform/text/NumberText.h"

void DebugConsole::write(int value)
{
    write(NumberText::decimal(value).get());
}
