// halt_for_good (halt.h): interrupts off, then hlt in a loop, so that a non-maskable interrupt
// that ends the halt returns into the loop and halts again. Called from anywhere, with anything
// on the stack; never returns. Every end of the kernel comes here.

    .text
    .globl halt_for_good
    .type halt_for_good, @function
halt_for_good:
    cli
halted:
    hlt
    jmp halted
    .size halt_for_good, . - halt_for_good

    .section .note.GNU-stack, "", @progbits
