#ifndef INTERRUPTS_PAGEFAULTGATE_H
#define INTERRUPTS_PAGEFAULTGATE_H

#include "interrupts/Gate.h"
#include "platform/interrupts/vectors.h"

// Processor exception 14: the kernel maps nothing on demand, so a page fault ends the run
// on the blue screen, which names the faulting address, with the processor halted.
class PageFaultGate : public Gate
{
public:
    // Registers the gate under VECTOR.
    PageFaultGate();
    ~PageFaultGate() override;

    void handle() override;

    static const int VECTOR = PAGE_FAULT_VECTOR;
};

// Every image that links the interrupt layer has this one (interrupts/standardGates.cc).
extern PageFaultGate pageFaultGate;

#endif
