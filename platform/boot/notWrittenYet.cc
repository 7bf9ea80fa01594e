#include "platform/boot/notWrittenYet.h"

#include "platform/processor/halt.h"
#include "platform/text/DebugConsole.h"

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
    fatal_halt(message, message);
    halt_for_good();
}
