#include "interrupts/PanicGate.h"

#include "device/CgaChannel.h"
#include "machine/CPU.h"

// Serves no vector of its own: the guardian puts it into every entry nobody claimed.
PanicGate::PanicGate() : Gate(-1) {}

PanicGate::~PanicGate() {}

void PanicGate::handle()
{
    cga.blueScreen("Panic: Illegal Trap/Interrupt!");
    CPU::halt();
}
