#include "interrupts/InterruptGuardian.h"

#include "interrupts/EndOfInterruptCheck.h"
#include "interrupts/Gate.h"
#include "interrupts/PIC.h"
#include "interrupts/PanicGate.h"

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
    // Around the dispatch, so that every gate is checked, whoever wrote the dispatch: a gate
    // for a line that returns without asking the controllers to end its interrupt is named.
    // A gate that switches activities returns here only when its flow is next switched to;
    // by then the gate that switched back has asked (after its own end of interrupt).
    PIC::unasked = number;
    InterruptGuardian::handle(number);
    if (PIC::unasked != PIC::NONE) {
        EndOfInterruptCheck::afterGate();
    }
}
