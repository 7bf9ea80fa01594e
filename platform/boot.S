// Entry of both kernel images, as a multiboot (version 1) loader starts them.

#define MULTIBOOT_MAGIC 0x1BADB002
// Bit 0: modules page-aligned; bit 1: memory information wanted.
#define MULTIBOOT_FLAGS 0x00000003

#define KERNEL_CODE 0x08
#define KERNEL_DATA 0x10

#define BOOT_STACK_SIZE 16384

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .section .rodata
    .balign 8
// Flat 4 GiB code and data segments at ring 0.
gdt:
    .quad 0
    .quad 0x00CF9A000000FFFF
    .quad 0x00CF92000000FFFF
gdt_end:
gdt_descriptor:
    .word gdt_end - gdt - 1
    .long gdt

    .section .bss
    .balign 16
boot_stack:
    .skip BOOT_STACK_SIZE
boot_stack_top:

    .text
// _start: the loader jumps here in 32-bit protected mode with paging off.
// In:  eax = the loader's magic value, ebx = physical address of the multiboot information.
// The loader's segments and stack are not trusted: interrupts off, our own GDT loaded and every
// segment register reloaded, zeroed bss, the boot stack. Then startKernel(magic, info) in C++,
// which never returns.
    .globl _start
    .type _start, @function
_start:
    cli
    cld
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

    // The bss holds the boot stack, so clear it before the first push; eax is kept in edx.
    movl %eax, %edx
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb

    xorl %ebp, %ebp
    pushl %ebx
    pushl %edx
    call startKernel
2:
    cli
    hlt
    jmp 2b
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits
