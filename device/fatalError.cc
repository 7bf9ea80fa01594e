// The screen's side of the platform's fatal-error hooks: the blue screen on the image's channel,
// and the channel constructed for it where a fault came before its constructor ran.
#include "platform/boot/fatalError.h"

#include "device/CgaChannel.h"

// Construction in place: the channel's, from the fatal path. Nothing is allocated.
inline void* operator new(decltype(sizeof 0), void* place) noexcept
{
    return place;
}

void showFatalError(const char* message)
{
    cga.blueScreen(message);
}

void prepareFatalScreen()
{
    // The channel lives in the bss until its constructor runs, so the first word of the object,
    // the pointer to its class's table of virtual functions, is 0 until then, and every
    // operation of the blue screen would call through it (they call one another through
    // virtual dispatch). Read as plain memory, as the object may not exist yet.
    if (*reinterpret_cast<const volatile unsigned int*>(&cga) != 0) {
        return;
    }
    // Constructed as its definition constructs it: the screen cleared, the cursor home. Should
    // the fault's gate return (a breakpoint's), the static constructors go on and construct it
    // once more, as they would have.
    new (&cga) CgaChannel();
}
