// The text screen on the colour adapter: text memory and the CRT controller are the adapter's,
// and what is written there shows by itself.
#include "platform/processor/privileged.h"
#include "platform/text/textMemory.h"
#include "platform/text/textScreen.h"

TextMemoryPages setUpTextScreen(const MultibootInfo*)
{
    // Field by field: clang at -O0 copies an initialised aggregate with memcpy, which the images
    // do not have.
    TextMemoryPages pages;
    pages.textPage = TextScreen::MEMORY;
    pages.framebufferFirst = 0;
    pages.framebufferEnd = 0;
    pages.framebufferTables = nullptr;
    pages.framebufferTableCount = 0;
    return pages;
}

void placeTextCursor(unsigned int position)
{
    privileged::writePort(TextScreen::INDEX_PORT, TextScreen::CURSOR_HIGH);
    privileged::writePort(TextScreen::DATA_PORT, (position >> 8) & 0xFF);
    privileged::writePort(TextScreen::INDEX_PORT, TextScreen::CURSOR_LOW);
    privileged::writePort(TextScreen::DATA_PORT, position & 0xFF);
}

void showTextMemory() {}

void holdTextMemory() {}

bool textMemoryDrawn()
{
    return false;
}
