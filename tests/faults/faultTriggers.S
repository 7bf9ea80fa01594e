// The faulting instructions of the fault scenarios, each under a global label of its own, so
// that the test finds the address the crash report must name as EIP in the image's symbols.
// Every routine is cdecl, sets up its frame as compiled code does (so a backtrace finds its
// caller) and faults before it could return. Some copy esp to esi right before the fault, so that
// the report's ESP can be compared with the stack pointer the fault interrupted.

#include "platform/segments.h"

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

    .section .note.GNU-stack, "", @progbits
