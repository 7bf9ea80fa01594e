// The end of an image that takes no interrupts (outputtest): no fatal path, so a final halt
// paints its message and stops, with no crash report, but with the line on the debug console
// that ends a report (CrashReport.h). An image that takes interrupts links the fatal path
// (fatalPath.h) in this unit's place.
#include "platform/boot/fatalError.h"
#include "platform/crash/fatalHalt.h"
#include "platform/text/DebugConsole.h"

void fatal_halt(const char* message, const char* reason)
{
    if (message != nullptr) {
        showFatalError(message);
    }
    DebugConsole::write("kernel halted: halt: ");
    DebugConsole::write(reason != nullptr ? reason : "the kernel stopped for good");
    DebugConsole::write("\n");
    halt_for_good();
}
