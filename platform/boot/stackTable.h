#ifndef PLATFORM_STACKTABLE_H
#define PLATFORM_STACKTABLE_H

// The layout that the linker script gives every stack (platform/memory/stacks.h): an unmapped
// guard page below it, and an entry in the table of stacks in the section .stack_table. Here,
// below the memory's part, because the boot code lays out the boot stack so before anything
// else runs.

#define STACK_GUARD_SIZE 4096
#define BOOT_STACK_SIZE 16384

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

#endif

#endif
