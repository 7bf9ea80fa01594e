# Divisor counting by plain trial division for 32-bit x86 (cdecl).
#
# Each candidate c from the magnitude m down to 2 is tried with exactly one
# unsigned 32-bit division; 1 is never tried because it divides everything,
# which is why the count starts at 1. There is deliberately no square-root
# bound: the cost is linear in m.
#
# The two routines share nothing, not even the loop: each is whole on its own,
# so that either can be read, changed or handed out as an exercise without the
# other. The loop is therefore written out twice.
#
# The time goes into the divisions; each loop is unrolled by two only to keep
# the bookkeeping per candidate small. The divisions do not depend on each
# other, so a CPU with a pipelined divider can overlap them. Counters step
# with sub, not dec: dec leaves CF alone, which forces an emulator such as
# qemu to work out the flags of the preceding compare every time. cmp $1 of a
# remainder sets CF exactly when the remainder is 0, and adc adds that carry
# to the count.

        .text

# int getDivisorCount(int n)
#   in:   [esp+4] = n
#   out:  eax = number of divisors of |n|, 0 for n == 0; for INT_MIN the
#         magnitude is the unsigned value 2^31
#   saves and restores: ebx, esi, edi (ebp untouched)
#   clobbers: ecx, edx; the caller pops the argument
        .globl  getDivisorCount
        .type   getDivisorCount, @function
getDivisorCount:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %ebx
        # Two's-complement magnitude: negl maps INT_MIN onto itself, which
        # read as unsigned is exactly 2^31.
        movl    %ebx, %eax
        negl    %eax
        cmovnsl %eax, %ebx              # n was negative (and not INT_MIN)
        cmpl    $2, %ebx
        jbe     3f
        movl    $1, %esi                # divisor 1, counted without a division
        movl    %ebx, %ecx              # c = m
        leal    -1(%ebx), %edi          # candidates to try: m, m-1, ..., 2
        testl   $1, %edi
        jz      1f
        # An odd number of candidates: take one alone so pairs remain.
        movl    %ebx, %eax
        xorl    %edx, %edx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        subl    $1, %ecx
1:      shrl    $1, %edi                # pairs left, >= 1 since m >= 3
        .p2align 4
2:      movl    %ebx, %eax
        xorl    %edx, %edx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        movl    %ebx, %eax
        xorl    %edx, %edx
        subl    $1, %ecx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        subl    $1, %ecx
        subl    $1, %edi
        jnz     2b
        movl    %esi, %eax              # the count
        jmp     4f
3:      movl    %ebx, %eax              # m = 0, 1, 2 have 0, 1, 2 divisors
4:      popl    %edi
        popl    %esi
        popl    %ebx
        ret
        .size   getDivisorCount, .-getDivisorCount

# void _getDivisorCount(int n, int *count)
#   in:   [esp+4] = n, [esp+8] = count (pointer to one writable int)
#   out:  *count = number of divisors of n, 0 for n == 0; a negative n is
#         counted by its magnitude exactly like getDivisorCount; eax undefined
#   saves and restores: ebx, esi, edi (ebp untouched)
#   clobbers: eax, ecx, edx; the caller pops the arguments
        .globl  _getDivisorCount
        .type   _getDivisorCount, @function
_getDivisorCount:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %ebx
        movl    %ebx, %eax
        negl    %eax
        cmovnsl %eax, %ebx
        cmpl    $2, %ebx
        jbe     5f
        movl    $1, %esi                # divisor 1, counted without a division
        movl    %ebx, %ecx              # c = m
        leal    -1(%ebx), %edi          # candidates to try: m, m-1, ..., 2
        testl   $1, %edi
        jz      7f
        # An odd number of candidates: take one alone so pairs remain.
        movl    %ebx, %eax
        xorl    %edx, %edx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        subl    $1, %ecx
7:      shrl    $1, %edi                # pairs left, >= 1 since m >= 3
        .p2align 4
8:      movl    %ebx, %eax
        xorl    %edx, %edx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        movl    %ebx, %eax
        xorl    %edx, %edx
        subl    $1, %ecx
        divl    %ecx
        cmpl    $1, %edx
        adcl    $0, %esi
        subl    $1, %ecx
        subl    $1, %edi
        jnz     8b
        movl    %esi, %eax              # the count
        jmp     6f
5:      movl    %ebx, %eax              # m = 0, 1, 2 have 0, 1, 2 divisors
6:      movl    20(%esp), %edx
        movl    %eax, (%edx)
        popl    %edi
        popl    %esi
        popl    %ebx
        ret
        .size   _getDivisorCount, .-_getDivisorCount

        .section .note.GNU-stack,"",@progbits
