#ifndef PLATFORM_STACKS_H
#define PLATFORM_STACKS_H

// Stacks with an unmapped guard page directly below each, so that a flow that runs off the
// bottom of its stack faults at once instead of overwriting whatever lies below.
//
// Each stack and its guard page go into sections of their own, named after the stack; the
// linker script places them after the bss, sorted by name, so that every stack follows its own
// guard page (the guard is never written, and the bss clearing does not touch either). A table
// of all stacks, in the section .stack_table, lets the start-up leave the guard pages out of
// the page map and paint the stacks, the crash report name the stack that overflowed, and the
// debugger's `activities` show how much of each stack was ever used.

#define STACK_GUARD_SIZE 4096
#define BOOT_STACK_SIZE 16384
// The word every stack holds at start-up, where it has never been used since.
#define STACK_PAINT 0xA55AA55A

#ifndef __ASSEMBLER__

// One entry of the table; the boot code writes the boot stack's entry in assembly.
struct StackDefinition {
    const char* name;
    unsigned char* bottom;
    unsigned int size;
};
static_assert(sizeof(void*) != 4 || sizeof(StackDefinition) == 12,
              "boot.S writes entries of three words");

extern "C" {
extern const StackDefinition __stack_table_start[];
extern const StackDefinition __stack_table_end[];
}

// Fills every stack of the table with STACK_PAINT, the one this runs on below the caller's
// frames only. Once, at start-up, before any other stack is used.
void paintStacks();

// Defines the array `unsigned char name[size]` as a stack with a guard page, and its entry in
// the table. size must be a multiple of the page size.
#define KERNEL_STACK(name, size)                                                                   \
    static_assert((size) % STACK_GUARD_SIZE == 0, "a stack fills whole pages");                    \
    alignas(STACK_GUARD_SIZE) __attribute__((                                                      \
        section(".stacks." #name ".0"), used)) unsigned char name##GuardPage[STACK_GUARD_SIZE];    \
    alignas(STACK_GUARD_SIZE)                                                                      \
        __attribute__((section(".stacks." #name ".1"))) unsigned char name[size];                  \
    __attribute__((section(".stack_table"),                                                        \
                   used)) extern const StackDefinition name##Definition = {#name, name, (size)}

#endif

#endif
