// switchContext(void** from, void* to), cdecl, interrupts off.
// In:  4(%esp) = from, where the current stack pointer is stored; 8(%esp) = to, the stack
//      pointer of the flow to resume, as a previous switchContext stored it (or as a fresh
//      stack is prepared: edi, esi, ebx, ebp, then the address to return to).
// Saves exactly what the calling convention makes the callee keep (ebp, ebx, esi, edi); the
// caller has saved the rest, and eflags with the interrupt flag is each flow's own business.
    .text
    .globl switchContext
    .type switchContext, @function
switchContext:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, (%eax)
    movl %edx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size switchContext, . - switchContext

    .section .note.GNU-stack, "", @progbits
