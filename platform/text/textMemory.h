#ifndef PLATFORM_TEXTMEMORY_H
#define PLATFORM_TEXTMEMORY_H

struct MultibootInfo;

// How the text screen's cells reach the person in front of the machine, in one of two ways
// chosen by the image's platform part. On the colour adapter (adapterScreen.cc) text memory at
// 0xB8000 is the adapter's own and the CRT controller shows the cursor. Where the loader left
// a linear framebuffer instead (platform/framebuffer), 0xB8000 is an ordinary page, and the
// platform draws its cells and the cursor into the framebuffer.

// What the page map must give the screen: the physical page behind text memory at
// TextScreen::MEMORY, and the bytes [framebufferFirst, framebufferEnd) mapped writable to
// themselves (none where both are 0), with the framebufferTableCount page tables of 1024
// entries from framebufferTables on for the 4 MiB spans that they touch and nothing else maps
// (enough for the most that is drawn; null and 0 where the screen brings none).
struct TextMemoryPages {
    unsigned int textPage;
    unsigned int framebufferFirst;
    unsigned int framebufferEnd;
    unsigned int* framebufferTables;
    unsigned int framebufferTableCount;
};

// The screen readied from the loader's information (null: none): once, before paging is on
// and before any static constructor.
TextMemoryPages setUpTextScreen(const MultibootInfo* info);

// For the platform's own writes to the screen, past the screen's device (the crash report's):
// the cursor put at cell position (row * 80 + column), and the cells shown as text memory holds
// them, which ends a hold. On the adapter, the controller's two cursor registers and nothing;
// on a framebuffer, both draw what changed, unless held.
void placeTextCursor(unsigned int position);
void showTextMemory();

// For the fatal path, before anything of it paints or writes: nothing is drawn until
// showTextMemory, so that the crash report reaches its ports whole before any drawing, which
// may be the very code that failed. The adapter shows text memory by itself: nothing to hold.
void holdTextMemory();

// Whether the cells reach the screen only by the processor's drawing (a framebuffer): the
// crash report then goes to the debug console too, as a fault can leave the screen unseen.
bool textMemoryDrawn();

#endif
