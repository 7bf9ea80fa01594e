// The 64 entry points of the interrupt descriptor table and the table of their addresses.
// Every vector reaches guardian(vector) through one common path that leaves the interrupted
// code's registers exactly as they were.

#define KERNEL_DATA 0x10

// The exceptions for which the processor pushes an error code below the return address.
// This list is the only place that knows them; every other vector gets a dummy word instead,
// so that all 64 entries build the same frame.
#define ERROR_CODE_VECTORS 8, 10, 11, 12, 13, 14, 17, 21, 29, 30

// The frame on the stack while guardian runs, from the stack pointer upwards:
//   gs, fs, es, ds                     pushed by interrupt_common
//   edi esi ebp esp ebx edx ecx eax    pushal
//   vector                             pushed by the entry point
//   error code                         the processor's, or the entry point's dummy 0
//   eip, cs, eflags                    pushed by the processor (same privilege level)
    .set FRAME_SEGMENTS, 4 * 4
    .set FRAME_GENERAL, 8 * 4
    .set FRAME_VECTOR, FRAME_SEGMENTS + FRAME_GENERAL
    // Vector and error code, removed together before iret.
    .set FRAME_ENTRY_WORDS, 2 * 4

    .altmacro

// interrupt_entry_<vector>: the processor enters through an interrupt gate, so interrupts are
// off. Stack: the processor's return frame, with the error code on top if the vector has one.
// Pushes the dummy error code where needed and the vector number, then joins the common path.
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
    jmp interrupt_common
    .size interrupt_entry_\vector, . - interrupt_entry_\vector
.endm

    .text

// interrupt_common: the stack holds vector and error code above the processor's frame.
// Saves every general and segment register, gives guardian the kernel's data segments and a
// clear direction flag as the C++ ABI expects, calls guardian(vector) (cdecl: the argument on
// the stack, eax, ecx and edx may change), restores everything, drops vector and error code,
// and returns to the interrupted code with iret. A gate that never returns (the panic gates)
// simply leaves this frame behind.
    .type interrupt_common, @function
interrupt_common:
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
    pushl FRAME_VECTOR(%esp)
    call guardian
    addl $4, %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    addl $FRAME_ENTRY_WORDS, %esp
    iret
    .size interrupt_common, . - interrupt_common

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

    .text
// load_interrupt_table(const void* descriptor): cdecl; the argument points to the six bytes
// that lidt takes (16-bit limit, 32-bit base). Changes no register besides eax.
    .globl load_interrupt_table
    .type load_interrupt_table, @function
load_interrupt_table:
    movl 4(%esp), %eax
    lidt (%eax)
    ret
    .size load_interrupt_table, . - load_interrupt_table

    .section .note.GNU-stack, "", @progbits
