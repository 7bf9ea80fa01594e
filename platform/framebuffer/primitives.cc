// The machine primitives of the images for UEFI: as platform/processor/primitives_impl.h, except
// that while the screen is drawn into a framebuffer, the CRT controller's index and data ports
// are the framebuffer screen's (FramebufferScreen), which keeps the cursor's registers and draws
// after each write of one. Compiled out of line, so that every port access of the images comes
// here: the images for BIOS keep their inline primitives and their cost per character.
#include "machine/primitives.h"

#include "platform/processor/halt.h"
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

void int_enable()
{
    privileged::enableInterrupts();
}

int int_disable()
{
    // Bit 9 of EFLAGS is the interrupt flag; read it before cli clears it.
    unsigned int flags = privileged::readFlags();
    privileged::disableInterrupts();
    return (flags >> 9) & 1;
}

// The end of every gate's blue screen, whose screen shows the error already: interrupts off,
// the crash report once, and the halt for good (platform/processor/halt.h).
void cpu_halt()
{
    privileged::disableInterrupts();
    // Not the last call: a call in a gate's tail would become a jump, and the report would take
    // the gate's caller for the place of the halt.
    fatal_halt(nullptr, nullptr);
    halt_for_good();
}

void* get_cr2()
{
    return reinterpret_cast<void*>(privileged::readCR2());
}
}
