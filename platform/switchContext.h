#ifndef PLATFORM_SWITCHCONTEXT_H
#define PLATFORM_SWITCHCONTEXT_H

// Saves the calling flow's callee-saved registers on its stack, stores its stack pointer into
// *from, and resumes the flow whose stack pointer is to: there switchContext returns to that
// flow's caller. A fresh stack is prepared so that this return enters its start routine.
extern "C" void switchContext(void** from, void* to);

// Words that switchContext keeps on a suspended flow's stack, below its return address.
const int SWITCH_SAVED_WORDS = 4;

#endif
