/*
 * Prints an integer by handing its decimal text to another write overload.
 */
#include "platform/DebugConsole.h"

#include "platform/NumberText.h"

void DebugConsole::write(int value)
{
    write(NumberText::decimal(value).get());
}
