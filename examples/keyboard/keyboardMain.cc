// The keyboard example: an image whose only gate besides the standard ones is the keyboard's.
// Unlike the demo's main, which returns within milliseconds of the boot (and with it the
// machine halts for good), this main never returns: it keeps interrupts on and leaves all the
// work to the gate, so the machine keeps taking keys until QEMU is quit.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "examples/keyboard/KeyboardGate.h"
#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"

// The guardian first, so that the keyboard's gate finds the table filled.
InterruptGuardian interruptGuardian;
CgaChannel cga;
PrintStream out(cga);
KeyboardGate keyboard;

int main()
{
    out.println("Keyboard example: press keys, each scancode appears below.");
    for (;;) {
        // Interrupts on, and on again after every gate: the gates return with them on, so
        // each pass of the loop is a point where the next key's interrupt comes in.
        CPU::enableInterrupts();
    }
}
