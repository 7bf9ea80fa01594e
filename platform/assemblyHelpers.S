// Two helpers in assembly, declared in assemblyHelpers.h: filling memory by words with one
// string instruction, where a compiled loop may become a call to memset, which no image has,
// and a snapshot of the registers as they are, which C++ cannot take. Both cdecl; each changes no register besides eax, ecx and edx unless it
// says so.

    .text

// fill_words(unsigned int* start, unsigned int count, unsigned int value): count words from
// start on. Keeps edi, as cdecl requires.
    .globl fill_words
    .type fill_words, @function
fill_words:
    pushl %edi
    movl 8(%esp), %edi
    movl 12(%esp), %ecx
    movl 16(%esp), %eax
    cld
    rep stosl
    popl %edi
    ret
    .size fill_words, . - fill_words

// current_registers(unsigned int* values): values[0..8] = eax, ebx, ecx, edx, esi, edi, the
// caller's ebp, the caller's esp (as it is after this call returns), eflags.
    .globl current_registers
    .type current_registers, @function
current_registers:
    pushl %edx
    movl 8(%esp), %edx
    movl %eax, 0(%edx)
    movl %ebx, 4(%edx)
    movl %ecx, 8(%edx)
    popl %eax
    movl %eax, 12(%edx)
    movl %esi, 16(%edx)
    movl %edi, 20(%edx)
    movl %ebp, 24(%edx)
    leal 4(%esp), %eax
    movl %eax, 28(%edx)
    pushfl
    popl 32(%edx)
    ret
    .size current_registers, . - current_registers

    .section .note.GNU-stack, "", @progbits
