// Entry of every image: kernel, outputtest, their UEFI twins kernel-efi and outputtest-efi, the
// examples, the tests' images and the benchmarks' (which reach _start through their benchEntry),
// as a multiboot (version 1) loader starts them.

#include "platform/boot/segments.h"
#include "platform/memory/stacks.h"

#define MULTIBOOT_MAGIC 0x1BADB002
// EFLAGS: bit 1 is always set; the ID flag (21) can change where the processor has CPUID.
#define EFLAGS_RESERVED 0x00000002
#define EFLAGS_ID 0x00200000
// CPUID's features whose switches are in CR4: VME, DE, PSE, TSC, PAE, MCE, PGE.
#define CPUID_CR4_FEATURES 0x000020DE
// Bit 0: modules page-aligned; bit 1: memory information wanted.
#define MULTIBOOT_FLAGS 0x00000003

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

// The global descriptor table (platform/boot/segments.h): flat 4 GiB code and data segments at
// ring 0, marked accessed already so that the processor never writes them back, and three task
// state descriptors that the images taking interrupts fill in (TaskStates). Writable memory:
// the processor marks a task state descriptor busy in place.
    .data
    .balign 8
    .globl global_descriptor_table
    .type global_descriptor_table, @object
global_descriptor_table:
    .quad 0
    .quad 0x00CF9B000000FFFF
    .quad 0x00CF93000000FFFF
    .quad 0
    .quad 0
    .quad 0
    .size global_descriptor_table, . - global_descriptor_table
    .if (. - global_descriptor_table) != GDT_ENTRIES * 8
    .error "the table must have the entries that platform/boot/segments.h names"
    .endif
gdt_descriptor:
    .word GDT_ENTRIES * 8 - 1
    .long global_descriptor_table

// The boot stack, main's flow: above a guard page of its own, with its entry in the table of
// stacks (platform/memory/stacks.h).
    .section .stacks.boot.0, "aw", @nobits
    .balign STACK_GUARD_SIZE
    .skip STACK_GUARD_SIZE
    .section .stacks.boot.1, "aw", @nobits
    .balign STACK_GUARD_SIZE
    .globl boot_stack
boot_stack:
    .skip BOOT_STACK_SIZE
boot_stack_top:
    .section .rodata
boot_stack_name:
    .asciz "boot"
    .section .stack_table, "a"
    .balign 4
    .long boot_stack_name, boot_stack, BOOT_STACK_SIZE

    .text
// _start: the loader jumps here in 32-bit protected mode with paging off.
// In:  eax = the loader's magic value, ebx = physical address of the multiboot information.
// The loader's segments, stack and flags are not trusted: interrupts off, our own GDT loaded and
// every segment register reloaded, the boot stack, EFLAGS and CR4 set, zeroed bss. Then startKernel(magic, info) in C++,
// which never returns.
    .globl _start
    .type _start, @function
_start:
    cli
    lgdt gdt_descriptor
    ljmp $KERNEL_CODE, $1f
1:
    movw $KERNEL_DATA, %cx
    movw %cx, %ds
    movw %cx, %es
    movw %cx, %fs
    movw %cx, %gs
    movw %cx, %ss
    movl $boot_stack_top, %esp

    // EFLAGS and CR4 as the kernel expects them, whatever the loader left: no nested task,
    // direction up, no alignment check (bit 1 of EFLAGS is always set); none of CR4's
    // extensions. CR4 exists where CPUID (present when the ID flag can change) names a feature
    // that it controls; a 486 without them has none, and an access would be invalid there.
    // The loader's eax and ebx wait on the stack.
    pushl %ebx
    pushl %eax
    pushl $EFLAGS_RESERVED
    popfl
    pushl $(EFLAGS_RESERVED | EFLAGS_ID)
    popfl
    pushfl
    popl %eax
    testl $EFLAGS_ID, %eax
    jz start_without_cr4
    xorl %eax, %eax
    cpuid
    testl %eax, %eax
    jz start_without_cr4
    movl $1, %eax
    cpuid
    testl $CPUID_CR4_FEATURES, %edx
    jz start_without_cr4
    xorl %eax, %eax
    movl %eax, %cr4
start_without_cr4:
    pushl $EFLAGS_RESERVED
    popfl
    popl %eax
    popl %ebx

    // Cleared by words: the linker script aligns both ends to 16. eax is kept in edx.
    movl %eax, %edx
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    shrl $2, %ecx
    xorl %eax, %eax
    rep stosl

    xorl %ebp, %ebp
    pushl %ebx
    pushl %edx
    call startKernel
    .size _start, . - _start

// halt_for_good: interrupts off, halted; a non-maskable interrupt that ends the halt returns into
// the loop. Every end of the kernel comes here (platform/crash/fatalHalt.h).
    .globl halt_for_good
    .type halt_for_good, @function
halt_for_good:
    cli
halted:
    hlt
    jmp halted
    .size halt_for_good, . - halt_for_good

    .section .note.GNU-stack, "", @progbits
