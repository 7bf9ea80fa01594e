#include "interrupts/EndOfInterruptCheck.h"

#include "interrupts/PIC.h"
#include "platform/interrupts/InterruptControllers.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"
#include "platform/text/SerialConsole.h"

namespace
{

const int LINES = 16;

// Lines already named: each is named once, however often its gate forgets.
unsigned int namedLines = 0;

void say(const char* text)
{
    DebugConsole::write(text);
    SerialConsole::write(text);
}

} // namespace

void EndOfInterruptCheck::afterGate(int vector, const Gate* gate)
{
    int line = vector - InterruptControllers::MASTER_VECTOR_BASE;
    if (line < 0 || line >= LINES || (namedLines & (1u << line)) != 0 || !PIC().inService(line)) {
        return;
    }
    namedLines |= 1u << line;
    // The gate's address as the crash report writes addresses; gdb's `gates` names its class.
    say("interrupt line ");
    say(NumberText(static_cast<unsigned int>(line), 10).get());
    say(" (vector ");
    say(NumberText(static_cast<unsigned int>(vector), 10).get());
    say(") is still in service after its gate returned: the gate at ");
    say(NumberText(static_cast<unsigned int>(reinterpret_cast<unsigned long>(gate)), 16, 8).get());
    say(" must end the interrupt at the controllers (PIC().ack()) before it returns; until then "
        "they deliver no request of this line or of any line of lower priority.\n");
}
