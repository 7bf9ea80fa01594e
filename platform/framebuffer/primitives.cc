// The machine primitives of the images for UEFI: as platform/processor/primitives_impl.h, except
// that while the screen is drawn into a framebuffer, the CRT controller's index and data ports
// are the framebuffer screen's (FramebufferScreen), which keeps the cursor's registers and draws
// after each write of one. Compiled out of line, so that every port access of the images comes
// here: the images for BIOS keep their inline primitives and their cost per character.
#include "machine/primitives.h"

#include "platform/framebuffer/FramebufferScreen.h"
#include "platform/processor/privileged.h"
#include "platform/text/textScreen.h"

#ifdef MACHINE_INLINE_PRIMITIVES
#error "the framebuffer's primitives replace the adapter's: build without inline primitives"
#endif

namespace
{

bool crtPort(unsigned int port)
{
    return (port == TextScreen::INDEX_PORT || port == TextScreen::DATA_PORT) &&
           FramebufferScreen::drawing();
}

} // namespace

extern "C" {

void outb(unsigned int port, unsigned int value)
{
    if (crtPort(port)) {
        FramebufferScreen::writePort(port, value);
    } else {
        privileged::writePort(port, value);
    }
}

int inb(unsigned int port)
{
    if (crtPort(port)) {
        return static_cast<int>(FramebufferScreen::readPort(port));
    }
    return privileged::readPort(port);
}
}

// The processor's three primitives are the adapter's images' own, here out of line.
#define PRIMITIVE_LINKAGE
#define PRIMITIVE_OWN_PORTS
#include "platform/processor/primitives_impl.h"
