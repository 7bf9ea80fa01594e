#ifndef PLATFORM_PRIVILEGED_H
#define PLATFORM_PRIVILEGED_H

// Every privileged instruction that the C++ code executes, each in one small inline wrapper:
// the port accesses, the interrupt flag, halting, the control registers, the TLB, loading the
// interrupt descriptor table, and loading and reading the task register. The machine primitives
// (machine/primitives.h) are built on these for the layers above; the platform's own set-up
// and its crash report call them directly. Only the entry code in assembly (boot.S,
// interruptEntry.S) executes such instructions of its own, where no C++ can run yet.
//
// Every asm statement is volatile with a "memory" clobber: the compiler may neither drop one
// nor move memory accesses or other privileged instructions across it, so the CRT controller
// sees its register select before the data, the screen is written before the interrupt flag
// changes, and the page tables are written before the processor is told to use them.

// Inlined at every level, -O0 included: a halt or a port access happens in the primitive or
// the function that asks for it, where the debugger, the crash report and the tests look.
#define PRIVILEGED_WRAPPER inline __attribute__((always_inline))

namespace privileged
{

// Writes the low byte of value to the I/O port.
PRIVILEGED_WRAPPER void writePort(unsigned int port, unsigned int value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

PRIVILEGED_WRAPPER unsigned char readPort(unsigned int port)
{
    unsigned char value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

PRIVILEGED_WRAPPER void enableInterrupts()
{
    asm volatile("sti" : : : "memory");
}

PRIVILEGED_WRAPPER void disableInterrupts()
{
    asm volatile("cli" : : : "memory");
}

// EFLAGS, whose bit 9 is the interrupt flag. Not itself privileged, but read together with cli.
PRIVILEGED_WRAPPER unsigned int readFlags()
{
    unsigned int flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags) : : "memory");
    return flags;
}

PRIVILEGED_WRAPPER void halt()
{
    asm volatile("hlt" : : : "memory");
}

// Interrupts on and halt, as one statement: sti takes effect only after the instruction that
// follows it, so an interrupt pending at sti is taken once hlt has begun and ends it, instead
// of slipping in before it.
PRIVILEGED_WRAPPER void enableInterruptsAndHalt()
{
    asm volatile("sti\n\thlt" : : : "memory");
}

PRIVILEGED_WRAPPER unsigned int readCR0()
{
    unsigned int value;
    asm volatile("movl %%cr0, %0" : "=r"(value) : : "memory");
    return value;
}

// The 486 needs a jump after a change of CR0.PG before it fetches the next instruction.
PRIVILEGED_WRAPPER void writeCR0(unsigned int value)
{
    asm volatile("movl %0, %%cr0\n\tjmp 1f\n1:" : : "r"(value) : "memory");
}

// The linear address of the most recent page fault.
PRIVILEGED_WRAPPER unsigned int readCR2()
{
    unsigned int value;
    asm volatile("movl %%cr2, %0" : "=r"(value) : : "memory");
    return value;
}

PRIVILEGED_WRAPPER unsigned int readCR3()
{
    unsigned int value;
    asm volatile("movl %%cr3, %0" : "=r"(value) : : "memory");
    return value;
}

// The physical address of the page directory.
PRIVILEGED_WRAPPER void writeCR3(unsigned int value)
{
    asm volatile("movl %0, %%cr3" : : "r"(value) : "memory");
}

// Drops the cached translation of the page that holds address.
PRIVILEGED_WRAPPER void invalidatePage(unsigned int address)
{
    asm volatile("invlpg (%0)" : : "r"(address) : "memory");
}

// descriptor: the six bytes that lidt reads (16-bit limit, 32-bit linear base).
PRIVILEGED_WRAPPER void loadInterruptTable(const void* descriptor)
{
    asm volatile("lidt (%0)" : : "r"(descriptor) : "memory");
}

// The descriptor must be an available task state, which the processor then marks busy.
PRIVILEGED_WRAPPER void loadTaskRegister(unsigned short selector)
{
    asm volatile("ltr %0" : : "r"(selector) : "memory");
}

// The selector of the task that runs. Not itself privileged, but read beside ltr's work.
PRIVILEGED_WRAPPER unsigned short readTaskRegister()
{
    unsigned short selector;
    asm volatile("str %0" : "=r"(selector) : : "memory");
    return selector;
}

} // namespace privileged

#undef PRIVILEGED_WRAPPER

#endif
