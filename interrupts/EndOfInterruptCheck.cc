/*
 * Turns the vector left in interrupt_unasked into a controller line and, if that line is still in
 * service, reports it once. The short text goes to the screen's last row first, then the full
 * sentence goes piece by piece to both consoles. Both use the one buffer endWarning, so the row
 * must be shown before appendClass refills it.
 */
#include "interrupts/EndOfInterruptCheck.h"

#include "interrupts/GateNames.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "platform/interrupts/InterruptControllers.h"
#include "platform/interrupts/unaskedVector.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"
#include "platform/text/SerialConsole.h"
#include "platform/text/lastRow.h"

namespace
{

const int LINES = 16;
const int TEXT_LENGTH = 192;

// Lines already named: each is named once, however often its gate forgets.
unsigned int namedLines = 0;

char endWarning[TEXT_LENGTH];

void say(const char* words)
{
    DebugConsole::write(words);
    SerialConsole::write(words);
}

} // namespace

void EndOfInterruptCheck::afterGate()
{
    int vector = interrupt_unasked;
    interrupt_unasked = UNASKED_NONE;
    int line = vector - InterruptControllers::MASTER_VECTOR_BASE;
    if (line < 0 || line >= LINES || (namedLines & (1u << line)) != 0 || !PIC().inService(line)) {
        return;
    }
    namedLines |= 1u << line;
    const Gate* gate = InterruptGuardian::gate(vector);
    char* end = endWarning + TEXT_LENGTH;
    char* at = GateNames::append(endWarning, end, "no end of interrupt: ");
    at = GateNames::appendHandle(at, end, gate, true);
    showOnLastRow(endWarning);

    say("interrupt line ");
    say(NumberText(static_cast<unsigned int>(line), 10).get());
    say(" (vector ");
    say(NumberText(static_cast<unsigned int>(vector), 10).get());
    say(") is still in service after its gate returned: the gate ");
    at = GateNames::appendClass(endWarning, end, gate);
    at = GateNames::append(at, end, ", in its handle() ");
    GateNames::appendHandle(at, end, gate);
    say(endWarning);
    say(", must end the interrupt at the controllers (PIC().ack()) before it returns; until then "
        "they deliver no request of this line or of any line of lower priority.\n");
}
