#include "interrupts/PageFaultGate.h"

#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"

PageFaultGate::PageFaultGate() : Gate(VECTOR)
{
    InterruptGuardian::registerGate(this, getNumber());
}

PageFaultGate::~PageFaultGate() {}

void PageFaultGate::handle()
{
    // The blue screen leaves the cursor behind its text, so the address follows on its line.
    cga.blueScreen("Panic! PageFault at address: ");
    out.print(CPU::getCR2());
    CPU::halt();
}
