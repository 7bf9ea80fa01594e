#include "platform/notWrittenYet.h"

#include "machine/CPU.h"
#include "platform/DebugConsole.h"
#include "platform/fatalError.h"
#include "platform/haltReport.h"

namespace
{

const char PREFIX[] = "not written yet: ";
// Longer topic names are cut: they are a word or two.
char message[64];

} // namespace

// Kept in every image, also where no stub calls it (the solution): a test calls it from the
// debugger as a handout's code would.
__attribute__((used)) void notWrittenYet(const char* topic)
{
    CPU::disableInterrupts();
    int length = 0;
    for (const char* text = PREFIX; *text != '\0'; ++text) {
        message[length++] = *text;
    }
    while (*topic != '\0' && length < static_cast<int>(sizeof message) - 1) {
        message[length++] = *topic++;
    }
    message[length] = '\0';
    DebugConsole::write(message);
    DebugConsole::write("\n");
    if (halt_report != nullptr) {
        halt_report(message, message);
    } else {
        showFatalError(message);
    }
    for (;;) {
        CPU::halt();
    }
}
