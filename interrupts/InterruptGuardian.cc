#include "interrupts/InterruptGuardian.h"

#include "interrupts/EndOfInterruptCheck.h"
#include "interrupts/Gate.h"
#include "interrupts/PanicGate.h"
#include "platform/interrupts/unaskedVector.h"

// Null entries until the first fill; static storage, so that holds before any constructor.
Gate* InterruptGuardian::vectorTable[VECTORS];

namespace
{

// False while every entry is null; true once each entry points to a gate.
bool initialized = false;

} // namespace

InterruptGuardian::InterruptGuardian()
{
    fill();
}

void InterruptGuardian::fill()
{
    if (initialized) {
        return;
    }
    for (int number = 0; number < VECTORS; ++number) {
        vectorTable[number] = &panicGate;
    }
    initialized = true;
}

void InterruptGuardian::handle(int number)
{
    // topic gates
    vectorTable[number]->handle();
    // end of topic gates
}

void InterruptGuardian::registerGate(Gate* gate, int number)
{
    // topic gates
    fill();
    if (number >= 0 && number < VECTORS) {
        vectorTable[number] = gate;
    }
    // end of topic gates
}

void guardian(int number)
{
    // Outside the dispatch, so that every gate is checked, whoever wrote the dispatch: the
    // entry code calls once more, beyond every vector, after a gate that returned without
    // asking the controllers to end its interrupt (platform/interrupts/unaskedVector.h). A gate
    // that switches activities returns only when its flow is next switched to; by then the
    // gate that switched back has asked (after its own end of interrupt).
    if (number >= InterruptGuardian::VECTORS) {
        EndOfInterruptCheck::afterGate();
        return;
    }
    interrupt_unasked = number;
    InterruptGuardian::handle(number);
}
