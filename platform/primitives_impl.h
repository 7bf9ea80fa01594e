// Definitions of the machine primitives for real hardware. Included either by
// machine/primitives.h with PRIMITIVE_LINKAGE defined as inline, or by primitives.cc with an
// empty PRIMITIVE_LINKAGE for one out-of-line copy. Not a header of its own: no guard.
//
// Every asm statement is volatile with a "memory" clobber: the compiler may neither drop a
// port access nor move text-memory stores or other port accesses across it, so the CRT
// controller sees its register select before the data, and the screen is written before the
// interrupt flag changes.

#include "platform/haltReport.h"

extern "C" {

PRIMITIVE_LINKAGE void outb(unsigned int port, unsigned int value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

PRIMITIVE_LINKAGE int inb(unsigned int port)
{
    unsigned char value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

PRIMITIVE_LINKAGE void int_enable()
{
    asm volatile("sti" : : : "memory");
}

PRIMITIVE_LINKAGE int int_disable()
{
    // Bit 9 of EFLAGS is the interrupt flag; read it before cli clears it.
    unsigned int flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return (flags >> 9) & 1;
}

PRIMITIVE_LINKAGE void cpu_halt()
{
    asm volatile("cli" : : : "memory");
    if (halt_report != nullptr) {
        halt_report(nullptr, nullptr);
    }
    // With interrupts off only an NMI can wake the processor; the loop sends it back to sleep.
    asm volatile("1:\thlt\n\tjmp 1b" : : : "memory");
}

PRIMITIVE_LINKAGE void cpu_idle()
{
    // sti takes effect only after the instruction that follows it: an interrupt pending at sti
    // is taken once hlt has begun and ends it, instead of slipping in before it.
    asm volatile("sti\n\thlt\n\tcli" : : : "memory");
}

PRIMITIVE_LINKAGE void* get_cr2()
{
    void* address;
    asm volatile("movl %%cr2, %0" : "=r"(address));
    return address;
}
}
