#include "interrupts/InterruptGuardian.h"

#include "interrupts/EndOfInterruptCheck.h"
#include "interrupts/Gate.h"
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
#ifdef KERNEL_CHECK_END_OF_INTERRUPT
    // The Debug build only: the gate that just ran, for a line, must have ended its interrupt.
    EndOfInterruptCheck::afterGate(number, vectorTable[number]);
#endif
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
    InterruptGuardian::handle(number);
}
