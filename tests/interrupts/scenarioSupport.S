// What the interrupt scenarios need below C++: an `int n` for every n, exceptions raised on
// purpose, a run with known register contents, and a descriptor table with a missing segment
// and spare data segments.

#include "platform/boot/segments.h"
#include "tests/interrupts/registerSnapshot.h"

    .altmacro

// interrupt_triggers[n]: a routine that executes `int $n` and returns. Changes no register
// itself, so whatever differs after it was changed by the interrupt's way in and out.
.macro interrupt_trigger vector
    .pushsection .rodata
    .long trigger_int_\vector
    .popsection
    .type trigger_int_\vector, @function
trigger_int_\vector:
    int $\vector
    ret
    .size trigger_int_\vector, . - trigger_int_\vector
.endm

// record_segments: stores ds, es, fs, gs and ss, zero-extended, into the snapshot at eax.
// Changes ecx.
.macro record_segments
    xorl %ecx, %ecx
    movw %ds, %cx
    movl %ecx, SNAPSHOT_DS(%eax)
    movw %es, %cx
    movl %ecx, SNAPSHOT_ES(%eax)
    movw %fs, %cx
    movl %ecx, SNAPSHOT_FS(%eax)
    movw %gs, %cx
    movl %ecx, SNAPSHOT_GS(%eax)
    movw %ss, %cx
    movl %ecx, SNAPSHOT_SS(%eax)
.endm

    .section .rodata
    .balign 4
    .globl interrupt_triggers
    .type interrupt_triggers, @object
interrupt_triggers:
    .text
    .set vector, 0
    .rept 64
    interrupt_trigger %vector
    .set vector, vector + 1
    .endr
    .section .rodata
    .size interrupt_triggers, . - interrupt_triggers

    .data
    .balign 4
// The selector that the segment-load triggers load; a gate repairs it for the retry.
    .globl selector_to_load
selector_to_load:
    .long 0
// The address that trigger_touch reads.
    .globl touch_address
touch_address:
    .long 0

    .text
// The exception triggers: each raises its exception at its first instruction and, should a
// gate return after repairing the cause, goes on and returns. The segment loads and
// trigger_touch change no register when they succeed.

    .globl trigger_divide_error
trigger_divide_error:
    xorl %ecx, %ecx
    xorl %edx, %edx
    movl $1, %eax
    divl %ecx
    ret

    .globl trigger_invalid_opcode
trigger_invalid_opcode:
    ud2
    ret

// The load of a selector into ds: beyond the descriptor table's limit a general protection
// fault (13), for a not-present segment a segment-not-present fault (11).
    .globl trigger_load_ds
trigger_load_ds:
    movw selector_to_load, %ds
    ret

// The load of a not-present segment into ss: a stack fault (12).
    .globl trigger_load_ss
trigger_load_ss:
    movw selector_to_load, %ss
    ret

    .globl trigger_touch
trigger_touch:
    pushl %eax
    movl touch_address, %eax
    movl (%eax), %eax
    popl %eax
    ret

// run_with_registers(trigger, before, after): cdecl, all three arguments pointers, the last two
// to RegisterSnapshots. Loads eax-ebp, ds, es, fs and gs from *before (flat data selectors:
// the code goes on reading memory through them) and records there the stack pointer, ss and
// eflags as they are at the call of trigger; records all of them into *after when trigger
// returns. Returns with the caller's ebx, esi, edi, ebp, segment registers and stack pointer
// even if trigger changed them.
    .globl run_with_registers
run_with_registers:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %eax, trigger
    movl 28(%esp), %eax
    movl %eax, after
    movl 24(%esp), %eax
    movl %eax, before
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movw SNAPSHOT_ES(%eax), %es
    movw SNAPSHOT_FS(%eax), %fs
    movw SNAPSHOT_GS(%eax), %gs
    movw SNAPSHOT_DS(%eax), %ds
    xorl %ecx, %ecx
    movw %ss, %cx
    movl %ecx, SNAPSHOT_SS(%eax)
    pushfl
    popl SNAPSHOT_EFLAGS(%eax)
    movl %esp, SNAPSHOT_ESP(%eax)
    movl SNAPSHOT_ECX(%eax), %ecx
    movl SNAPSHOT_EDX(%eax), %edx
    movl SNAPSHOT_EBX(%eax), %ebx
    movl SNAPSHOT_ESI(%eax), %esi
    movl SNAPSHOT_EDI(%eax), %edi
    movl SNAPSHOT_EBP(%eax), %ebp
    movl SNAPSHOT_EAX(%eax), %eax
    call *trigger
    // The stack is the one place to keep eax while a register is needed for the pointer;
    // the stack pointer is recorded after the pop, as it was at the call.
    pushl %eax
    movl after, %eax
    popl SNAPSHOT_EAX(%eax)
    movl %esp, SNAPSHOT_ESP(%eax)
    movl %ecx, SNAPSHOT_ECX(%eax)
    movl %edx, SNAPSHOT_EDX(%eax)
    movl %ebx, SNAPSHOT_EBX(%eax)
    movl %esi, SNAPSHOT_ESI(%eax)
    movl %edi, SNAPSHOT_EDI(%eax)
    movl %ebp, SNAPSHOT_EBP(%eax)
    pushfl
    popl SNAPSHOT_EFLAGS(%eax)
    record_segments
    movl before, %eax
    movl SNAPSHOT_ESP(%eax), %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .data
    .balign 8
// The boot code's table (platform/boot/segments.h), its task state descriptors copied in when it is
// loaded, after them a data segment that is not present and four more flat data segments.
// Writable, as the processor marks a task state busy in place.
test_gdt:
    .quad 0
    .quad 0x00CF9B000000FFFF
    .quad 0x00CF93000000FFFF
    .quad 0
    .quad 0
    .quad 0
    .quad 0x00CF12000000FFFF
    .quad 0x00CF92000000FFFF
    .quad 0x00CF92000000FFFF
    .quad 0x00CF92000000FFFF
    .quad 0x00CF92000000FFFF
test_gdt_end:
    .if (test_gdt_end - test_gdt) != (GDT_ENTRIES + 5) * 8
    .error "the boot code's entries, then five of the test's"
    .endif
test_gdt_descriptor:
    .word test_gdt_end - test_gdt - 1
    .long test_gdt

    .text
// load_test_descriptor_table(): cdecl, no arguments. The segment registers and the task
// register keep their selectors, which name the same segments in the new table.
    .globl load_test_descriptor_table
load_test_descriptor_table:
    movl global_descriptor_table + KERNEL_TASK, %eax
    movl %eax, test_gdt + KERNEL_TASK
    movl global_descriptor_table + KERNEL_TASK + 4, %eax
    movl %eax, test_gdt + KERNEL_TASK + 4
    movl global_descriptor_table + DOUBLE_FAULT_TASK, %eax
    movl %eax, test_gdt + DOUBLE_FAULT_TASK
    movl global_descriptor_table + DOUBLE_FAULT_TASK + 4, %eax
    movl %eax, test_gdt + DOUBLE_FAULT_TASK + 4
    movl global_descriptor_table + LAST_RESORT_TASK, %eax
    movl %eax, test_gdt + LAST_RESORT_TASK
    movl global_descriptor_table + LAST_RESORT_TASK + 4, %eax
    movl %eax, test_gdt + LAST_RESORT_TASK + 4
    lgdt test_gdt_descriptor
    ret

    ret

    .bss
    .balign 4
trigger:
    .long 0
before:
    .long 0
after:
    .long 0

    .section .note.GNU-stack, "", @progbits
