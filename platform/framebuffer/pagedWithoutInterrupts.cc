// The platform's set-up of an image that takes no interrupts, for UEFI (outputtest-efi): the
// screen, and paging, the one way to put an ordinary page at 0xB8000 where the screen's device
// writes its cells. The page map is the kernel's (Paging); with no tables of vectors, a fault
// on it resets the machine instead of painting a blue screen.
#include "platform/boot/multiboot.h"
#include "platform/boot/platformSetup.h"
#include "platform/memory/Paging.h"
#include "platform/text/textMemory.h"

void setUpPlatform()
{
    TextMemoryPages screen = setUpTextScreen(bootInformation());
    Paging::enable(bootInformation(), screen);
}
