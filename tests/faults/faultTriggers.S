// The faulting instructions of the fault scenarios, each under a global label of its own, so
// that the test finds the address the crash report must name as EIP in the image's symbols.
// Every routine is cdecl, sets up its frame as compiled code does (so a backtrace finds its
// caller) and faults before it could return. Some copy esp to esi right before the fault, so that
// the report's ESP can be compared with the stack pointer the fault interrupted.

#include "platform/boot/segments.h"

    .text

    .globl fault_null_read
    .type fault_null_read, @function
fault_null_read:
    pushl %ebp
    movl %esp, %ebp
    .globl fault_null_read_access
fault_null_read_access:
    movl 0, %eax
    popl %ebp
    ret
    .size fault_null_read, . - fault_null_read

// A write to a field of a null structure: the word at 4.
    .globl fault_null_write
    .type fault_null_write, @function
fault_null_write:
    pushl %ebp
    movl %esp, %ebp
    .globl fault_null_write_access
fault_null_write_access:
    movl %eax, 4
    popl %ebp
    ret
    .size fault_null_write, . - fault_null_write

// A write over the first instruction of another function (one whose name both compilers
// keep as it is: a freestanding main is a C++ name to clang).
    .globl fault_code_write
    .type fault_code_write, @function
fault_code_write:
    pushl %ebp
    movl %esp, %ebp
    .globl fault_code_write_access
fault_code_write_access:
    movb $0x90, fault_invalid_opcode
    popl %ebp
    ret
    .size fault_code_write, . - fault_code_write

    .globl fault_invalid_opcode
    .type fault_invalid_opcode, @function
fault_invalid_opcode:
    pushl %ebp
    movl %esp, %ebp
    movl %esp, %esi
    .globl fault_invalid_opcode_ud2
fault_invalid_opcode_ud2:
    ud2
    popl %ebp
    ret
    .size fault_invalid_opcode, . - fault_invalid_opcode

// Loads a selector beyond the descriptor table into ds: a general protection fault whose
// error code is the selector.
    .globl fault_protection
    .type fault_protection, @function
fault_protection:
    pushl %ebp
    movl %esp, %ebp
    movl $(GDT_ENTRIES * 8 + 0x18), %eax
    movl %esp, %esi
    .globl fault_protection_load
fault_protection_load:
    movw %ax, %ds
    popl %ebp
    ret
    .size fault_protection, . - fault_protection

// `int $8` pushes no error code, unlike a double fault the processor raises.
    .globl fault_int8
    .type fault_int8, @function
fault_int8:
    pushl %ebp
    movl %esp, %ebp
    int $8
    .globl fault_int8_return
fault_int8_return:
    popl %ebp
    ret
    .size fault_int8, . - fault_int8

// A frame whose saved frame pointer leads off every stack into unmapped memory: a backtrace
// must end there instead of following it.
    .globl fault_bad_frame
    .type fault_bad_frame, @function
fault_bad_frame:
    pushl %ebp
    pushl $0x0BADC0DE
    pushl $0x9ABCDEF0
    movl %esp, %ebp
    .globl fault_bad_frame_ud2
fault_bad_frame_ud2:
    ud2
    .size fault_bad_frame, . - fault_bad_frame

// `int $14` pushes no error code, unlike a page fault the processor raises: the report must
// still name the instruction after it.
    .globl fault_int14
    .type fault_int14, @function
fault_int14:
    pushl %ebp
    movl %esp, %ebp
    movl %esp, %esi
    int $14
    .globl fault_int14_return
fault_int14_return:
    popl %ebp
    ret
    .size fault_int14, . - fault_int14

// `int $50`, a vector of the kernel's own (32-63) that no gate claims: the panic gate halts
// inside its gate, whose frame interrupt_common built, and the report must give the stack
// pointer of the flow the interrupt came in, which esi holds.
    .globl fault_int50
    .type fault_int50, @function
fault_int50:
    pushl %ebp
    movl %esp, %ebp
    movl %esp, %esi
    int $50
    .globl fault_int50_return
fault_int50_return:
    popl %ebp
    ret
    .size fault_int50, . - fault_int50

// fault_null_write_with_stack_left(unsigned int bytes): moves esp down to bytes above the boot
// stack's bottom, as a flow deep in calls would have it, and calls fault_null_write there.
    .globl fault_null_write_with_stack_left
    .type fault_null_write_with_stack_left, @function
fault_null_write_with_stack_left:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    leal boot_stack(%eax), %esp
    call fault_null_write
    leave
    ret
    .size fault_null_write_with_stack_left, . - fault_null_write_with_stack_left

// fault_jump_to(const void* target): cdecl; jumps to target with a frame of its own, as a call
// through a pointer to data would. Never returns: target holds an invalid instruction.
    .globl fault_jump_to
    .type fault_jump_to, @function
fault_jump_to:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    call *%eax
    leave
    ret
    .size fault_jump_to, . - fault_jump_to

// interrupt_keeps_registers_<n>(): cdecl, no arguments. Loads a pattern into every general
// register, raises `int $n` and stores eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags and CR0
// right before it in registers_before_interrupt and right after it in
// registers_after_interrupt (a gate for vector n that returns must leave them all as they
// were), then returns to its caller with ebx, esi, edi and ebp as they were. Returns nothing.
.macro keeps_registers vector
    .globl interrupt_keeps_registers_\vector
    .type interrupt_keeps_registers_\vector, @function
interrupt_keeps_registers_\vector:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %cr0, %eax
    movl %eax, registers_before_interrupt + 36
    pushfl
    popl registers_before_interrupt + 32
    movl %esp, registers_before_interrupt + 28
    movl $0x11111111, %eax
    movl $0x22222222, %ebx
    movl $0x33333333, %ecx
    movl $0x44444444, %edx
    movl $0x55555555, %esi
    movl $0x66666666, %edi
    movl $0x77777777, %ebp
    movl %eax, registers_before_interrupt + 0
    movl %ebx, registers_before_interrupt + 4
    movl %ecx, registers_before_interrupt + 8
    movl %edx, registers_before_interrupt + 12
    movl %esi, registers_before_interrupt + 16
    movl %edi, registers_before_interrupt + 20
    movl %ebp, registers_before_interrupt + 24
    int $\vector
    movl %eax, registers_after_interrupt + 0
    movl %ebx, registers_after_interrupt + 4
    movl %ecx, registers_after_interrupt + 8
    movl %edx, registers_after_interrupt + 12
    movl %esi, registers_after_interrupt + 16
    movl %edi, registers_after_interrupt + 20
    movl %ebp, registers_after_interrupt + 24
    movl %esp, registers_after_interrupt + 28
    pushfl
    popl registers_after_interrupt + 32
    movl %cr0, %eax
    movl %eax, registers_after_interrupt + 36
    movl registers_before_interrupt + 28, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size interrupt_keeps_registers_\vector, . - interrupt_keeps_registers_\vector
.endm

    keeps_registers 8
    keeps_registers 13
    keeps_registers 14

    .bss
    .balign 4
    .globl registers_before_interrupt
registers_before_interrupt:
    .space 40
    .globl registers_after_interrupt
registers_after_interrupt:
    .space 40

    .section .note.GNU-stack, "", @progbits
