# Calls a cdecl routine with every callee-saved register preloaded with a
# sentinel, so the test driver can tell whether the routine gave them back.

        .set    SENTINEL_EBX, 0x1badb002
        .set    SENTINEL_ESI, 0x5e5e1e55
        .set    SENTINEL_EDI, 0xd1d1ed1e
        .set    SENTINEL_EBP, 0xb9ebb9eb

        .text

# unsigned callChecked(void (*routine)(), int a, int b, int *result)
#   in:   [esp+4] = routine, [esp+8] = a, [esp+12] = b, [esp+16] = result
#   does: routine(a, b) per cdecl with ebx, esi, edi, ebp set to sentinels;
#         a one-argument routine simply ignores b, which cdecl permits
#   out:  *result = eax as returned by the routine;
#         eax = mask of registers that lost their sentinel:
#               1 ebx, 2 esi, 4 edi, 8 ebp
#   saves and restores: ebx, esi, edi, ebp
#   clobbers: ecx, edx. A routine that loses track of esp does not return
#   here at all, so that fault shows up as a crash instead of a mask bit.
        .globl  callChecked
        .type   callChecked, @function
callChecked:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax          # routine
        pushl   28(%esp)                # b (offsets grow with each push)
        pushl   28(%esp)                # a
        movl    $SENTINEL_EBX, %ebx
        movl    $SENTINEL_ESI, %esi
        movl    $SENTINEL_EDI, %edi
        movl    $SENTINEL_EBP, %ebp
        call    *%eax
        addl    $8, %esp
        movl    %eax, %edx              # routine's result, kept for *result
        xorl    %eax, %eax
        cmpl    $SENTINEL_EBX, %ebx
        je      1f
        orl     $1, %eax
1:      cmpl    $SENTINEL_ESI, %esi
        je      2f
        orl     $2, %eax
2:      cmpl    $SENTINEL_EDI, %edi
        je      3f
        orl     $4, %eax
3:      cmpl    $SENTINEL_EBP, %ebp
        je      4f
        orl     $8, %eax
4:      movl    32(%esp), %ecx          # result
        movl    %edx, (%ecx)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   callChecked, .-callChecked

        .section .note.GNU-stack,"",@progbits
