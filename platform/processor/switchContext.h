#ifndef PLATFORM_SWITCHCONTEXT_H
#define PLATFORM_SWITCHCONTEXT_H

// Saves the calling flow's callee-saved registers on its stack, stores its stack pointer into
// *from, and resumes the flow whose stack pointer is to: there switchContext returns to that
// flow's caller. A fresh stack is prepared so that this return enters its start routine.
extern "C" void switchContext(void** from, void* to);

// What switchContext leaves on a suspended flow's stack, from the stack pointer it stores
// upwards: the callee-saved registers in the order switchContext.S pops them, then the address
// it returns to.
struct SwitchFrame {
    void* edi;
    void* esi;
    void* ebx;
    void* ebp;
    void* returnAddress;
};

static_assert(sizeof(SwitchFrame) == 5 * sizeof(void*), "four registers and a return address");

#endif
