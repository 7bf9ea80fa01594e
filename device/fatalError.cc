// The screen's side of the platform's fatal-error hook: the blue screen on the image's channel.
#include "platform/boot/fatalError.h"

#include "device/CgaChannel.h"

void showFatalError(const char* message)
{
    cga.blueScreen(message);
}
