// The platform of an image that takes no interrupts (outputtest): nothing to set up before the
// static constructors, and no fatal path, so a final halt paints its message and stops, with
// no crash report. An image that takes interrupts links interruptSetup.cc and the fatal path
// (fatalPath.h) in this unit's place.
#include "platform/boot/fatalError.h"
#include "platform/boot/platformSetup.h"
#include "platform/crash/fatalHalt.h"

void setUpPlatform() {}

void fatal_halt(const char* message, const char*)
{
    if (message != nullptr) {
        showFatalError(message);
    }
    halt_for_good();
}
