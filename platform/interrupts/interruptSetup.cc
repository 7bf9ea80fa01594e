// The start-up of every image, one step after the other: startKernel calls it before any static
// constructor, so every constructor runs with memory protected and with every exception reaching
// a gate, and a device gate's constructor finds the controllers initialised when it unmasks its
// line.
#include "platform/boot/multiboot.h"
#include "platform/boot/platformSetup.h"
#include "platform/interrupts/InterruptControllers.h"
#include "platform/interrupts/InterruptTable.h"
#include "platform/interrupts/TaskStates.h"
#include "platform/memory/Paging.h"
#include "platform/memory/stacks.h"
#include "platform/text/SerialConsole.h"
#include "platform/text/textMemory.h"

void setUpPlatform()
{
    // First, before anything but the boot flow has run on a stack, so that the paint shows how
    // much of each stack was ever used.
    paintStacks();
    // The screen, before anything is mapped: where it is drawn into a framebuffer, the page
    // behind text memory and the framebuffer's drawn part are the page map's too.
    TextMemoryPages screen = setUpTextScreen(bootInformation());
    // The page map (guard pages and page 0 left out, code read-only), then paging and CR0.WP.
    Paging::enable(bootInformation(), screen);
    // The normal flow's task and the double-fault task with its own stack, both on that map.
    TaskStates::load(Paging::directory());
    // From here on every exception finds a descriptor instead of resetting the PC. Nothing
    // writes the tables again: read-only, like the page tables.
    InterruptTable::load();
    Paging::protect(InterruptTable::tables());
    // Lines at vectors 32-47, every one masked until its gate allows it.
    InterruptControllers::initialize();
    // Probed before the crash report can need it.
    SerialConsole::initialize();
}
