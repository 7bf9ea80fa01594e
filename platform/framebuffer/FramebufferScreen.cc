#include "platform/framebuffer/FramebufferScreen.h"

#include "platform/boot/multiboot.h"
#include "platform/framebuffer/FramebufferText.h"
#include "platform/processor/privileged.h"
#include "platform/text/textMemory.h"
#include "platform/text/textScreen.h"

namespace
{

const unsigned int PAGE_SIZE = 4096;
const unsigned int INTERRUPT_FLAG = 1u << 9;
const unsigned int CELLS_PER_PAGE = PAGE_SIZE / sizeof(unsigned short);
const unsigned int TABLE_ENTRIES = 1024;
// What the enlarged text can span: one page table for each 4 MiB, and one more where it does
// not start on a table's boundary.
const unsigned int FRAMEBUFFER_TABLES = FramebufferText::MOST_DRAWN_BYTES / (4u << 20) + 1;

// The page behind text memory at 0xB8000: the cells as the screen's device writes them.
alignas(PAGE_SIZE) unsigned short textPage[CELLS_PER_PAGE];
// The page tables of the drawn part: the page map's own reserve keeps to what every image
// needs.
alignas(PAGE_SIZE) unsigned int framebufferTables[FRAMEBUFFER_TABLES][TABLE_ENTRIES];
FramebufferText text;
bool active;
// Set by the fatal path until it has reported (holdTextMemory).
bool held;
// Set while the cells are drawn, with interrupts off. Found set when a drawing would begin, it
// says that a fault came in the last one: that one goes on if the fault's gate returns, and
// else never, as its code or its state is what failed. Once, the drawing then starts afresh
// from the mode (FramebufferText::restart), where the mode still describes the part mapped at
// set-up; after that, or where it does not, nothing is drawn again.
volatile bool drawingNow;
bool restarted;
// The drawn part as set up and mapped, kept apart from the drawing's own state.
const unsigned char* mappedFirst;
const unsigned char* mappedEnd;
// The CRT controller as far as it is kept: the selected register and the cursor's two.
unsigned int selected;
unsigned int cursorHigh;
unsigned int cursorLow;

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

// The loader's framebuffer as a mode to draw into; false where there is none that a 32-bit
// processor without PAE can reach whole, or it is no direct-colour framebuffer.
bool framebufferOf(const MultibootInfo* info, FramebufferMode& mode)
{
    if (info == nullptr || (info->flags & MULTIBOOT_HAS_FRAMEBUFFER) == 0) {
        return false;
    }
    const MultibootFramebuffer& framebuffer = *reinterpret_cast<const MultibootFramebuffer*>(
        reinterpret_cast<const unsigned char*>(info) + MULTIBOOT_FRAMEBUFFER_OFFSET);
    if (framebuffer.type != MULTIBOOT_FRAMEBUFFER_RGB || framebuffer.addressHigh != 0 ||
        framebuffer.height == 0 ||
        framebuffer.pitch > (0xFFFFFFFFu - framebuffer.addressLow) / framebuffer.height) {
        return false;
    }
    mode.address = reinterpret_cast<unsigned char*>(framebuffer.addressLow);
    mode.pitch = framebuffer.pitch;
    mode.width = framebuffer.width;
    mode.height = framebuffer.height;
    mode.bitsPerPixel = framebuffer.bitsPerPixel;
    mode.redPosition = framebuffer.redPosition;
    mode.redSize = framebuffer.redSize;
    mode.greenPosition = framebuffer.greenPosition;
    mode.greenSize = framebuffer.greenSize;
    mode.bluePosition = framebuffer.bluePosition;
    mode.blueSize = framebuffer.blueSize;
    return true;
}

// Draws what changed, with interrupts off: a gate that prints must not draw into a drawing it
// interrupted. Never inlined, so that a debugger can stop at its entry and its return.
[[gnu::noinline]] void drawChanges()
{
    if (held || (drawingNow && restarted)) {
        return;
    }
    unsigned int flags = privileged::readFlags();
    privileged::disableInterrupts();
    unsigned int cursor = (cursorHigh << 8) | cursorLow;
    if (drawingNow) {
        // The interrupted drawing keeps its flag: it clears it if it ever goes on to its end.
        restarted = true;
        text.restart(cursor, mappedFirst, mappedEnd);
    } else {
        drawingNow = true;
        text.draw(cursor);
        drawingNow = false;
    }
    if ((flags & INTERRUPT_FLAG) != 0) {
        privileged::enableInterrupts();
    }
}

} // namespace

bool FramebufferScreen::drawing()
{
    return active;
}

void FramebufferScreen::writePort(unsigned int port, unsigned int value)
{
    value &= 0xFF;
    if (port == TextScreen::INDEX_PORT) {
        selected = value;
        return;
    }
    if (selected == TextScreen::CURSOR_HIGH) {
        cursorHigh = value;
    } else if (selected == TextScreen::CURSOR_LOW) {
        cursorLow = value;
    } else {
        return;
    }
    drawChanges();
}

unsigned int FramebufferScreen::readPort(unsigned int port)
{
    if (port == TextScreen::INDEX_PORT) {
        return selected;
    }
    if (selected == TextScreen::CURSOR_HIGH) {
        return cursorHigh;
    }
    if (selected == TextScreen::CURSOR_LOW) {
        return cursorLow;
    }
    return 0;
}

TextMemoryPages setUpTextScreen(const MultibootInfo* info)
{
    TextMemoryPages pages = {TextScreen::MEMORY, 0, 0, nullptr, 0};
    FramebufferMode mode;
    if (!framebufferOf(info, mode) || !FramebufferText::fits(mode)) {
        return pages;
    }
    // Paging is off: the whole framebuffer is cleared at its physical address.
    text.start(mode, textPage);
    active = true;
    pages.textPage = address(textPage);
    mappedFirst = text.drawnFirst();
    mappedEnd = text.drawnEnd();
    pages.framebufferFirst = address(mappedFirst);
    pages.framebufferEnd = address(mappedEnd);
    pages.framebufferTables = framebufferTables[0];
    pages.framebufferTableCount = FRAMEBUFFER_TABLES;
    return pages;
}

void placeTextCursor(unsigned int position)
{
    if (!active) {
        privileged::writePort(TextScreen::INDEX_PORT, TextScreen::CURSOR_HIGH);
        privileged::writePort(TextScreen::DATA_PORT, (position >> 8) & 0xFF);
        privileged::writePort(TextScreen::INDEX_PORT, TextScreen::CURSOR_LOW);
        privileged::writePort(TextScreen::DATA_PORT, position & 0xFF);
        return;
    }
    cursorHigh = (position >> 8) & 0xFF;
    cursorLow = position & 0xFF;
    drawChanges();
}

void showTextMemory()
{
    held = false;
    if (active) {
        drawChanges();
    }
}

void holdTextMemory()
{
    held = true;
}

bool textMemoryDrawn()
{
    return active;
}
