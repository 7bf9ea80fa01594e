// The gates of an image without the interrupt layer (outputtest): the fatal path's call of
// guardian ends here, so that every exception ends on the blue screen, with the crash report and
// the halt, as in the kernel: a page fault as its page-fault gate ends there, every other vector
// as one that no gate has claimed. Defined by the platform, as such an image has no guardian and
// no gates; their texts are the kernel's gates' (interrupts/PageFaultGate.cc,
// interrupts/PanicGate.cc).
#include "platform/crash/fatalHalt.h"
#include "platform/processor/privileged.h"
#include "platform/text/NumberText.h"

namespace
{

const int PAGE_FAULT = 14;
const char PAGE_FAULT_TEXT[] = "Panic! PageFault at address: 0x";
const char PANIC_TEXT[] = "Panic: Illegal Trap/Interrupt!";

// The page fault's text with its address, as the kernel's gate prints it after its own.
char pageFaultMessage[sizeof PAGE_FAULT_TEXT + 8];

} // namespace

extern "C" void guardian(int vector)
{
    if (vector != PAGE_FAULT) {
        fatal_halt(PANIC_TEXT, nullptr);
        halt_for_good();
    }
    NumberText address(privileged::readCR2(), 16, 8);
    unsigned int length = 0;
    const char* const parts[] = {PAGE_FAULT_TEXT, address.get()};
    for (const char* part : parts) {
        while (*part != '\0' && length < sizeof pageFaultMessage - 1) {
            pageFaultMessage[length++] = *part++;
        }
    }
    pageFaultMessage[length] = '\0';
    fatal_halt(pageFaultMessage, nullptr);
    halt_for_good();
}
