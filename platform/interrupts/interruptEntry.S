// The entry points of the two tables of vectors (InterruptTable), and the fatal path's way in.
// Interrupt lines and software vectors (32-63) reach guardian(vector) on the interrupted stack
// through interrupt_common, and return with every register as it was. The processor's
// exceptions (0-31), and inside the fatal path every vector, enter the fatal path
// (fatalPath.h): their stubs move to the fatal stack before they push a word, build the frame
// there and call fatal_entry. The double-fault task builds its frame in C++, from the task state.

#include "platform/boot/segments.h"
#include "platform/interrupts/fatalPath.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/interrupts/unaskedVector.h"
#include "platform/interrupts/vectors.h"

    .altmacro

// Below the general registers of a frame: the segment registers, then the kernel's data
// segments and a clear direction flag, as the C++ ABI expects. And the way back.
.macro push_segments_load_kernel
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

.macro pop_segments
    popl %gs
    popl %fs
    popl %es
    popl %ds
.endm

// ---------------------------------------------------------------------------------------------
// Interrupt lines and software vectors: the interrupted stack.
// ---------------------------------------------------------------------------------------------

// interrupt_entry_<vector>, 32-63: the processor enters through an interrupt gate, so
// interrupts are off, with its return frame (eip, cs, eflags) on the interrupted stack. Pushes a
// dummy error code and the vector, then joins interrupt_common.
.macro interrupt_entry vector
    .pushsection .rodata
    .long interrupt_entry_\vector
    .popsection
    .type interrupt_entry_\vector, @function
interrupt_entry_\vector:
    pushl $0
    pushl $\vector
    jmp interrupt_common
    .size interrupt_entry_\vector, . - interrupt_entry_\vector
.endm

    .section .rodata
    .balign 4
    .globl interrupt_entries
    .type interrupt_entries, @object
interrupt_entries:
    .text
    .set vector, EXCEPTION_VECTORS
    .rept VECTOR_COUNT - EXCEPTION_VECTORS
    interrupt_entry %vector
    .set vector, vector + 1
    .endr
    .section .rodata
    .size interrupt_entries, . - interrupt_entries

    .text
// interrupt_common: the stack holds the vector and the dummy error code above the processor's
// frame. Saves every register (the frame of interruptFrame.h), gives the C++ the kernel's data
// segments and a clear direction flag, and calls guardian(vector) (cdecl: the argument on the
// stack, the frame right above it; eax, ecx and edx may change). The stack pointer is the
// interrupted code's, off a word boundary where a leaf function left it so (clang gives a leaf
// with one bool a 1-byte frame): the processor reads and writes words anywhere, and the frame
// walks of the block check and the crash report follow such a chain. Where the gate left its
// vector in
// interrupt_unasked (it never asked the controllers to end its interrupt), calls
// guardian(END_CHECK_CALL) for the check (unaskedVector.h). Then restores everything, drops
// the vector and the error code and returns with iret. A gate that never returns simply leaves
// this frame behind; the crash report finds it by the return address interrupt_return in the
// chain of frame pointers.
    .type interrupt_common, @function
interrupt_common:
    pushal
    push_segments_load_kernel
    pushl FRAME_VECTOR(%esp)
    call guardian
    .globl interrupt_return
interrupt_return:
    cmpl $UNASKED_NONE, interrupt_unasked
    jne end_unasked
interrupt_leave:
    addl $4, %esp
    pop_segments
    popal
    addl $8, %esp
    iret
end_unasked:
    movl $END_CHECK_CALL, (%esp)
    call guardian
    jmp interrupt_leave
    .size interrupt_common, . - interrupt_common

    .data
    .balign 4
    .globl interrupt_unasked
    .type interrupt_unasked, @object
interrupt_unasked:
    .long UNASKED_NONE
    .size interrupt_unasked, . - interrupt_unasked
    .text

// ---------------------------------------------------------------------------------------------
// The fatal path's way in. From fatal_entry_window to fatal_entry_window_end the entry code keeps
// the interrupted flow's eax, the vector and the error code in fatal_path and has not yet built
// its frame: the only thing that can interrupt it is a non-maskable interrupt, whose stub
// returns at once from there, so that the fault being entered stays the one reported.
// ---------------------------------------------------------------------------------------------

    .globl fatal_entry_window
fatal_entry_window:

// exception_entry_<vector>, 0-63: the processor's return frame on the interrupted stack, with
// the error code on top where the vector has one (ERROR_CODE_VECTORS). Keeps eax and the vector
// in fatal_path, then builds the frame with or without the error code.
.macro exception_entry vector
    .set has_error_code, 0
    .irp error_code_vector, ERROR_CODE_VECTORS
    .if \vector == \error_code_vector
    .set has_error_code, 1
    .endif
    .endr

    .pushsection .rodata
    .long exception_entry_\vector
    .popsection

    .type exception_entry_\vector, @function
exception_entry_\vector:
    .if \vector == NMI_VECTOR
    cmpl $fatal_entry_window, (%esp)
    jb nmi_outside_window
    cmpl $fatal_entry_window_end, (%esp)
    jae nmi_outside_window
    iret
nmi_outside_window:
    .endif
    movl %eax, fatal_path + FATAL_PATH_ENTRY_EAX
    movl $\vector, fatal_path + FATAL_PATH_ENTRY_VECTOR
    .if has_error_code
    jmp exception_with_error_code
    .else
    jmp exception_without_error_code
    .endif
    .size exception_entry_\vector, . - exception_entry_\vector
.endm

    .section .rodata
    .balign 4
    .globl exception_entries
    .type exception_entries, @object
exception_entries:
    .text
    .set vector, 0
    .rept VECTOR_COUNT
    exception_entry %vector
    .set vector, vector + 1
    .endr
    .section .rodata
    .size exception_entries, . - exception_entries

    .text
// A vector with an error code. `int n` pushes none: the return address then lies where the
// processor's error code would, and the code selector where the return address would. No
// return address is the selector (page 0 is never code) unless the fault was at eip 8, and then
// the word above it is the code selector, never eflags (whose bit 1 is always set).
exception_with_error_code:
    cmpl $KERNEL_CODE, 4(%esp)
    jne error_code_pushed
    cmpl $KERNEL_CODE, 8(%esp)
    je error_code_pushed
    movl $SOFTWARE_ERROR_CODE, fatal_path + FATAL_PATH_ENTRY_ERROR_CODE
    jmp build_fatal_frame
error_code_pushed:
    // Taken off the interrupted stack without writing it.
    popl fatal_path + FATAL_PATH_ENTRY_ERROR_CODE
    jmp build_fatal_frame

exception_without_error_code:
    movl $0, fatal_path + FATAL_PATH_ENTRY_ERROR_CODE
    jmp build_fatal_frame

// double_fault_task: the first instruction of the double-fault task, which the task gate of
// vector 8 in the normal table switches to. A double fault often means that the stack
// overflowed into its guard page, so that the processor could not push an exception frame: the
// task switch gives the handler a stack of its own, and the faulting flow's registers stay in
// the normal flow's task state (TaskStates). The task starts with interrupts off, the kernel's
// segments and esp at the top of doubleFaultStack, below which the processor pushed an error
// code (always 0) for a real double fault and nothing for `int $8`. Its first two instructions
// load the fatal table of vectors, before any that uses the stack: a double fault in the task
// then leads to the last-resort task, where the normal table's task gate would lead back to
// this busy task and reset the machine, and any other fault enters the fatal path as one
// inside it, which finds the double fault in the task state (fatalPath.cc). CR2 is kept next,
// for the same reason: a page fault in the task would change it. The switch set CR0.TS; clts gives CR0 back as
// the flow had it. fatal_double_fault builds the frame from the task state on the fatal stack
// and runs the gate; it returns only after `int $8` whose gate returned, and iret then goes
// back to the interrupted flow (through double_fault_resume). The task is set up again by that,
// so that its next entry finds the same state.
    .globl double_fault_task
    .type double_fault_task, @function
double_fault_task:
    movl fatal_table_register, %eax
    lidt (%eax)
    movl %cr2, %eax
    movl %eax, fatal_path + FATAL_PATH_DOUBLE_FAULT_ADDRESS
    clts
    movl $(fatalStack + FATAL_STACK_SIZE), %esp
    // A first fault's frame kept at the top, whose gate has not begun: the task runs below it.
    cmpl $0, fatal_path + FATAL_PATH_FRAME
    je double_fault_stack_set
    movl $(fatalStack + FATAL_STACK_SIZE - FRAME_SIZE), %esp
double_fault_stack_set:
    xorl %ebp, %ebp
    cld
    call fatal_double_fault
    movl $(doubleFaultStack + DOUBLE_FAULT_STACK_SIZE), %esp
    iret
    jmp double_fault_task
    .size double_fault_task, . - double_fault_task

// double_fault_resume: where the interrupted flow resumes after `int $8` whose gate returned.
// The task switch back set CR0.TS, which the flow did not have.
    .globl double_fault_resume
    .type double_fault_resume, @function
double_fault_resume:
    clts
    jmp *fatal_path + FATAL_PATH_RESUME_EIP
    .size double_fault_resume, . - double_fault_resume

// build_fatal_frame: esp at the processor's eip, cs and eflags on the interrupted stack, which
// may have no room left at all: nothing more is pushed there. A first fault's frame goes to the
// top of the fatal stack; a fault inside the fatal path, which came on one of its stacks,
// leaves what runs there as it is and builds its frame below. On the double-fault task's stack
// with no stage yet, nothing on the fatal stack is kept: the double-fault task moves there
// only after its first instructions, and a last-resort task that finds no stage rebuilds the
// double fault from the task state. The frame then goes to the top of the fatal stack too, so
// that the gate of a flow thrown onto that small stack gets the room it needs; fatal_entry
// tells such a flow's fault from one inside the path by the interrupted stack pointer.
build_fatal_frame:
    movl %esp, %eax
    cmpl $__fatal_stacks_start, %eax
    jb first_fault
    cmpl $__fatal_stacks_end, %eax
    jae first_fault
    cmpl $(fatalStack + FATAL_STACK_SIZE), %eax
    jb frame_below_current
    cmpl $FATAL_NONE_VALUE, fatal_path + FATAL_PATH_STAGE
    jne frame_below_current
first_fault:
    movl $(fatalStack + FATAL_STACK_SIZE), %esp
// From fatal_frame_pushes to fatal_frame_registers (that instruction included) eax points at
// the processor's frame and fatal_path holds the rest: a double fault there, where the fatal
// stack takes no push, rebuilds the fault being entered from them (fatalPath.cc).
    .globl fatal_frame_pushes
fatal_frame_pushes:
frame_below_current:
    pushl 8(%eax)
    pushl 4(%eax)
    pushl (%eax)
    pushl fatal_path + FATAL_PATH_ENTRY_ERROR_CODE
    pushl fatal_path + FATAL_PATH_ENTRY_VECTOR
    // The interrupted flow's stack pointer, as it was before the exception.
    .globl fatal_frame_registers
fatal_frame_registers:
    addl $12, %eax
    // pushal's order, with the flow's own eax and esp.
    pushl fatal_path + FATAL_PATH_ENTRY_EAX
    pushl %ecx
    pushl %edx
    pushl %ebx
    pushl %eax
    pushl %ebp
    pushl %esi
    pushl %edi
    .globl fatal_entry_window_end
fatal_entry_window_end:
    push_segments_load_kernel
    // ebx keeps the frame across the call (cdecl).
    movl %esp, %ebx
    // A frame at the fatal stack's top with no stage yet is a first fault's (or an NMI's, which
    // fatal_entry forgets again): kept at once with its CR2, before fatal_entry's first
    // instruction, so that a fault there that recurses until a double fault is not taken for
    // the first.
    cmpl $(fatalStack + FATAL_STACK_SIZE - FRAME_SIZE), %ebx
    jne frame_kept
    cmpl $FATAL_NONE_VALUE, fatal_path + FATAL_PATH_STAGE
    jne frame_kept
    movl %ebx, fatal_path + FATAL_PATH_FRAME
    movl %cr2, %eax
    movl %eax, fatal_path + FATAL_PATH_FAULT_ADDRESS
frame_kept:
    pushl %ebx
    call fatal_entry

// fatal_entry returned: the gate did, or the fault was an NMI inside the fatal path. The
// interrupted flow resumes exactly as it was. Its stack pointer minus the processor's three
// words goes into the vector's slot, which popl %esp takes after popal.
resume_interrupted_flow:
    movl FRAME_ESP(%ebx), %eax
    subl $12, %eax
    movl %eax, FRAME_VECTOR(%ebx)
    movl %ebx, %esp
    pop_segments
    popal
    popl %esp
    iret

// last_resort_task: the task of vector 8 in the fatal table, for a double fault while the fatal
// path runs (its stack overflowing, say), where the double-fault task may be the one running
// and so could not be entered again. Interrupts off, its own stack; fatal_last_resort finishes
// the first fault's report and halts.
    .globl last_resort_task
    .type last_resort_task, @function
last_resort_task:
    clts
    xorl %ebp, %ebp
    cld
    call fatal_last_resort
    .size last_resort_task, . - last_resort_task

    .section .note.GNU-stack, "", @progbits
