#include "interrupts/PageFaultGate.h"

#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "machine/CPU.h"

extern CgaChannel cga;
extern PrintStream out;

PageFaultGate::PageFaultGate() : Gate(14) {}

PageFaultGate::~PageFaultGate() {}

void PageFaultGate::handle()
{
    // The blue screen leaves the cursor behind its text, so the address follows on its line.
    cga.blueScreen("Panic! PageFault at address: ");
    out.print(CPU::getCR2());
    CPU::halt();
}
