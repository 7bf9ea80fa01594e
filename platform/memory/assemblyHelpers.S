// A helper in assembly, declared in assemblyHelpers.h: filling memory by words with one string
// instruction, where a compiled loop may become a call to memset, which no image has. cdecl.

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

    .section .note.GNU-stack, "", @progbits
