// The 64 entry points of the interrupt descriptor table and the table of their addresses.
// Every vector reaches guardian(vector) through one common path that leaves the interrupted
// code's registers exactly as they were.

#include "platform/fatalPath.h"
#include "platform/interruptFrame.h"
#include "platform/segments.h"

// ERROR_CODE_VECTORS (platform/interruptFrame.h) lists the exceptions for which the processor
// pushes an error code below the return address; every other vector gets a dummy word instead,
// so that all 64 entries build the same frame. The frame on the stack while guardian runs, from
// the stack pointer upwards (its offsets: platform/interruptFrame.h):
//   gs, fs, es, ds                     pushed by interrupt_common
//   edi esi ebp esp ebx edx ecx eax    pushal
//   vector                             pushed by the entry point
//   error code                         the processor's, or the entry point's dummy 0
//   eip, cs, eflags                    pushed by the processor (same privilege level)
    // Vector and error code, removed together before iret.
    .set FRAME_ENTRY_WORDS, 2 * 4

    .altmacro

// interrupt_entry_<vector>: the processor enters through an interrupt gate, so interrupts are
// off. Stack: the processor's return frame, with the error code on top if the vector has one.
// Pushes the dummy error code where needed and the vector number, then joins the common path:
// exception_common for the processor's exceptions, interrupt_common for everything else.
.macro interrupt_entry vector
    .set has_error_code, 0
    .irp error_code_vector, ERROR_CODE_VECTORS
    .if \vector == \error_code_vector
    .set has_error_code, 1
    .endif
    .endr

    .pushsection .rodata
    .long interrupt_entry_\vector
    .popsection

    .type interrupt_entry_\vector, @function
interrupt_entry_\vector:
    .if has_error_code == 0
    pushl $0
    .endif
    pushl $\vector
    .if \vector < EXCEPTION_VECTORS
    jmp exception_common
    .else
    jmp interrupt_common
    .endif
    .size interrupt_entry_\vector, . - interrupt_entry_\vector
.endm

    .text

// save_registers: the first half of both common paths. Saves every general and segment
// register (the frame of interruptFrame.h), then gives the C++ the kernel's data segments and a
// clear direction flag, as its ABI expects. Changes eax.
.macro save_registers
    pushal
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movw $KERNEL_DATA, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    cld
.endm

// interrupt_common: the stack holds vector and error code above the processor's frame.
// Saves the registers (save_registers), calls guardian(vector) (cdecl: the argument on
// the stack, eax, ecx and edx may change), restores everything, drops vector and error code,
// and returns to the interrupted code with iret. A gate that never returns (the panic gates)
// simply leaves this frame behind. The crash report finds this frame by the return address
// interrupt_return in the chain of frame pointers: guardian's frame lies right below it.
    .type interrupt_common, @function
interrupt_common:
    save_registers
    pushl FRAME_VECTOR(%esp)
    call guardian
    .globl interrupt_return
interrupt_return:
#ifdef KERNEL_CHECK_END_OF_INTERRUPT
    // Debug build: the vector from the frame (guardian may have changed its argument's slot).
    pushl FRAME_VECTOR+4(%esp)
    call check_end_of_interrupt
    addl $4, %esp
#endif
    addl $4, %esp
restore_and_return:
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    addl $FRAME_ENTRY_WORDS, %esp
    iret
    .size interrupt_common, . - interrupt_common

// exception_common: as interrupt_common, but guardian runs on the fatal stack (fatalPath.h),
// whatever room the faulting stack has left, and fatal_frame names the frame for the crash
// report, fatal_fault_address the page-fault address (CR2) as it was then, before a later fault
// could change it; the fatal table of vectors (InterruptTable) is in force until the gate
// returns, so that an `int n` in the gate comes back here too. An exception that arrives inside
// the fatal path goes to fault_while_handling instead of a gate, which returns only for a
// non-maskable interrupt, or where the path's state was a stray write's, sends it the first
// fault's way. ebx holds the frame across the calls (cdecl keeps it).
    .type exception_common, @function
exception_common:
    save_registers
    movl %esp, %ebx
    // Inside the fatal path: after a final halt, whatever the stack; while an exception's gate
    // or the double-fault task runs, only on one of the path's own stacks. A state that claims
    // more is a stray write's, and this exception is the first one.
    movl fatal_state, %eax
    cmpl $FATAL_NONE, %eax
    je 3f
    cmpl $FATAL_HALT, %eax
    je 1f
    cmpl $(doubleFaultStack), %esp
    jb 3f
    cmpl $(doubleFaultStack + DOUBLE_FAULT_STACK_SIZE), %esp
    jb 1f
3:
    cmpl $fatalStack, %esp
    jb 2f
    cmpl $(fatalStack + FATAL_STACK_SIZE), %esp
    jb 1f
2:
    movl $FATAL_EXCEPTION, fatal_state
    movl %ebx, fatal_frame
    movl %cr2, %eax
    movl %eax, fatal_fault_address
    lidt fatal_interrupt_table_register
    movl $(fatalStack + FATAL_STACK_SIZE), %esp
    pushl %ebx
    pushl FRAME_VECTOR(%ebx)
    call guardian
    movl $0, fatal_frame
    movl $FATAL_NONE, fatal_state
    lidt interrupt_table_register
    movl %ebx, %esp
    jmp restore_and_return
1:
    pushl %ebx
    call fault_while_handling
    movl %ebx, %esp
    testl %eax, %eax
    jnz 2b
    jmp restore_and_return
    .size exception_common, . - exception_common

// fatal_stack_call(void (*function)(const char*), const char* argument): cdecl. Runs
// function(argument) on the fatal stack unless esp is on it already, then returns on the
// caller's stack. Its frame links the function's frames to the caller's.
    .globl fatal_stack_call
    .type fatal_stack_call, @function
fatal_stack_call:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 12(%ebp), %edx
    cmpl $fatalStack, %esp
    jb 1f
    cmpl $(fatalStack + FATAL_STACK_SIZE), %esp
    jb 2f
1:
    movl $(fatalStack + FATAL_STACK_SIZE), %esp
2:
    subl $12, %esp
    pushl %edx
    call *%eax
    leave
    ret
    .size fatal_stack_call, . - fatal_stack_call

    .data
    .balign 4
    .globl fatal_state
    .type fatal_state, @object
fatal_state:
    .long FATAL_NONE
    .size fatal_state, . - fatal_state
    .globl fatal_frame
    .type fatal_frame, @object
fatal_frame:
    .long 0
    .size fatal_frame, . - fatal_frame
    .globl fatal_fault_address
    .type fatal_fault_address, @object
fatal_fault_address:
    .long 0
    .size fatal_fault_address, . - fatal_fault_address

    .text
// interrupt_entries: the 64 entry points' addresses, indexed by vector; each entry point
// appends its own address as it is generated.
    .section .rodata
    .balign 4
    .globl interrupt_entries
    .type interrupt_entries, @object
interrupt_entries:
    .text
    .set vector, 0
    .rept 64
    interrupt_entry %vector
    .set vector, vector + 1
    .endr
    .section .rodata
    .size interrupt_entries, . - interrupt_entries

// fatal_entry_<vector>, 32 to 63: the entries of the fatal table of vectors (InterruptTable),
// in force while the fatal path runs, where an interrupt line or a software vector too is a
// fault inside the path. No error code: a dummy word and the vector, then exception_common.
.macro fatal_entry vector
    .pushsection .rodata
    .long fatal_entry_\vector
    .popsection
    .type fatal_entry_\vector, @function
fatal_entry_\vector:
    pushl $0
    pushl $\vector
    jmp exception_common
    .size fatal_entry_\vector, . - fatal_entry_\vector
.endm

    .section .rodata
    .balign 4
    .globl fatal_line_entries
    .type fatal_line_entries, @object
fatal_line_entries:
    .text
    .set vector, EXCEPTION_VECTORS
    .rept 64 - EXCEPTION_VECTORS
    fatal_entry %vector
    .set vector, vector + 1
    .endr
    .section .rodata
    .size fatal_line_entries, . - fatal_line_entries

    .text
    .text
// double_fault_task: the first instruction of the double-fault task, which the task gate of
// vector 8 switches to. A double fault often means that the stack overflowed into its guard
// page, so that the processor could not push an exception frame: the task switch gives the
// handler a stack of its own, and the faulting flow's registers stay in the normal flow's task
// state (TaskStates). The task starts with interrupts off, the kernel's segments and esp at the
// top of doubleFaultStack, below which the processor pushed an error code (always 0) for a real
// double fault and nothing for `int $8`. The switch set CR0.TS; clts gives CR0 back as the flow
// had it. esp as the task found it stays in double_fault_entry_esp for the crash report, then
// guardian(8) runs like every other vector, on the fatal stack with the fatal table of vectors,
// or fault_while_handling, on this task's stack, if the fatal path was already under way.
// Should the gate return, iret goes back to the flow that was interrupted, and the task is set
// up again, so that its next entry finds the same state.
    .globl double_fault_task
    .type double_fault_task, @function
double_fault_task:
    clts
    movl %esp, double_fault_entry_esp
    xorl %ebp, %ebp
    cld
    cmpl $FATAL_NONE, fatal_state
    jne 1f
    movl $FATAL_DOUBLE_FAULT, fatal_state
    movl %cr2, %eax
    movl %eax, fatal_fault_address
    lidt fatal_interrupt_table_register
    movl $(fatalStack + FATAL_STACK_SIZE), %esp
    pushl $DOUBLE_FAULT_VECTOR
    call guardian
    .globl double_fault_return
double_fault_return:
    movl $FATAL_NONE, fatal_state
    lidt interrupt_table_register
    movl $(doubleFaultStack + DOUBLE_FAULT_STACK_SIZE), %esp
    iret
    jmp double_fault_task
1:
    pushl $0
    call fault_while_handling
    jmp 1b
    .size double_fault_task, . - double_fault_task

    .data
    .balign 4
    .globl double_fault_entry_esp
    .type double_fault_entry_esp, @object
double_fault_entry_esp:
    .long 0
    .size double_fault_entry_esp, . - double_fault_entry_esp

    .section .note.GNU-stack, "", @progbits
