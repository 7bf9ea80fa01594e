#ifndef PLATFORM_STACKS_H
#define PLATFORM_STACKS_H

// Stacks with an unmapped guard page directly below each, so that a flow that runs off the
// bottom of its stack faults at once instead of overwriting whatever lies below.
//
// Each stack and its guard page go into sections of their own, named after the stack; the
// linker script places them after the bss and an unmapped gap page, sorted by name, so that every
// stack follows its own guard page (the guard is never written, and the bss clearing does not
// touch either). A table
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

// Whole pages: a guard page protects only a stack that starts on a page boundary.
#define STACK_PAGES_SIZE(size)                                                                     \
    (((size) + STACK_GUARD_SIZE - 1) / STACK_GUARD_SIZE * STACK_GUARD_SIZE)

// Defines the array `unsigned char name[...]` as a stack with a guard page, and its entry in
// the table. Any size is accepted and rounded up to whole pages (KERNEL_STACK(s, 512) gives 4096
// bytes), so `sizeof name` is the stack's real size; pass `name + sizeof name` as its top.
#define KERNEL_STACK(name, size) STACK_IN_SECTION(name, size, ".stacks." #name)

// The fatal path's own stacks (the report's and the double-fault task's) go into a section that
// the linker script places above every other stack: a flow that steps over a guard page lands in
// the stack below, never in these.
#define RESERVED_STACK(name, size) STACK_IN_SECTION(name, size, ".reserved_stacks." #name)

#define STACK_IN_SECTION(name, size, section_name)                                                 \
    alignas(STACK_GUARD_SIZE) __attribute__((                                                      \
        section(section_name ".0"), used)) unsigned char name##GuardPage[STACK_GUARD_SIZE];        \
    alignas(STACK_GUARD_SIZE)                                                                      \
        __attribute__((section(section_name ".1"))) unsigned char name[STACK_PAGES_SIZE(size)];    \
    __attribute__((section(".stack_table"),                                                        \
                   used)) extern const StackDefinition name##Definition = {#name, name,            \
                                                                           STACK_PAGES_SIZE(size)}

// Whether the calling flow runs on the boot stack: main's flow, which ends only by returning
// from main.
bool runsOnBootStack();

// Whether stackTop lies inside a stack of the table, one with a guard page below it.
bool hasGuardPage(const void* stackTop);

// Says on the debug console and the serial port that an activity's stack at stackTop has no
// guard page (a plain array instead of a KERNEL_STACK), so an overflow would go unnoticed,
// naming the array as the image's table of symbols does. Nothing for a stack with a guard page.
void warnIfUnguarded(const void* stackTop);

#endif

#endif
