// The end of an image that takes no interrupts (outputtest): no fatal path, so a final halt
// paints its message and stops, with no crash report. An image that takes interrupts links the
// fatal path (fatalPath.h) in this unit's place.
#include "platform/boot/fatalError.h"
#include "platform/crash/fatalHalt.h"

void fatal_halt(const char* message, const char*)
{
    if (message != nullptr) {
        showFatalError(message);
    }
    halt_for_good();
}
