// The benchmark image's assembly: its entry point in front of the boot code, and the sampling
// loop that times interrupts.

#include "bench/kernel/InterruptSamples.h"

    .section .data
    .balign 8
    .globl benchEntryTimeStamp
    .type benchEntryTimeStamp, @object
benchEntryTimeStamp:
    .long 0, 0
    .size benchEntryTimeStamp, . - benchEntryTimeStamp

    .text
// benchEntry: the image's entry point (the link sets it), as the loader enters _start:
// eax = the loader's magic, ebx = the multiboot information. Reads the counter first of all,
// keeps it in benchEntryTimeStamp and goes on at _start with eax and ebx as they came.
// Changes esi and edx, which _start does not read.
    .globl benchEntry
    .type benchEntry, @function
benchEntry:
    movl %eax, %esi
    rdtsc
    movl %eax, benchEntryTimeStamp
    movl %edx, benchEntryTimeStamp + 4
    movl %esi, %eax
    jmp _start
    .size benchEntry, . - benchEntry

// sampleInterrupts(InterruptSamples* samples): cdecl; changes eax, ecx and edx; returns with
// interrupts off. Reads the counter in a loop that runs with interrupts off except in the one
// window after sti: the processor takes a pending interrupt only after the instruction that
// follows sti, so every interrupt arrives between the nop and the cli. The interrupted flow
// has then executed the same instructions since its last reading as in a quiet iteration,
// and whichever flow resumes executes the same ones up to its next reading, so a difference
// above the threshold is the quiet iteration plus exactly the interrupt's own instructions,
// from the entry stub to the iret. Two activities in this loop make a switch show up the same
// way: the one resumed reads the counter that the preempted one stored last.
    .globl sampleInterrupts
    .type sampleInterrupts, @function
sampleInterrupts:
    pushl %ebx
    movl 8(%esp), %ebx
    cli
    rdtsc
    movl %eax, SAMPLES_LAST(%ebx)
1:
    rdtsc
    movl %eax, %ecx
    subl SAMPLES_LAST(%ebx), %ecx
    movl %eax, SAMPLES_LAST(%ebx)
    cmpl $SAMPLES_GAP_THRESHOLD, %ecx
    ja 3f
    movl %ecx, SAMPLES_QUIET_GAP(%ebx)
2:
    sti
    nop
    cli
    jmp 1b
3:
    movl SAMPLES_TAKEN(%ebx), %edx
    cmpl SAMPLES_WANTED(%ebx), %edx
    jae 4f
    movl %ecx, SAMPLES_GAPS(%ebx, %edx, 4)
    incl %edx
    movl %edx, SAMPLES_TAKEN(%ebx)
    jmp 2b
4:
    popl %ebx
    ret
    .size sampleInterrupts, . - sampleInterrupts

    .section .note.GNU-stack, "", @progbits
