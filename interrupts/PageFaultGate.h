#ifndef INTERRUPTS_PAGEFAULTGATE_H
#define INTERRUPTS_PAGEFAULTGATE_H

#include "interrupts/Gate.h"

// Processor exception 14: the kernel maps nothing on demand, so a page fault ends the run
// on the blue screen, which names the faulting address, with the processor halted.
class PageFaultGate : public Gate
{
public:
    PageFaultGate();
    ~PageFaultGate() override;

    void handle() override;
};

#endif
