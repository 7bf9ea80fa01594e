#ifndef BENCH_KERNEL_EMPTYGATE_H
#define BENCH_KERNEL_EMPTYGATE_H

#include "interrupts/Gate.h"
#include "interrupts/InterruptGuardian.h"

// A gate that does nothing: an interrupt through it costs only the entry stub, the guardian's
// dispatch and the return, the floor of every interrupt the kernel takes.
class EmptyGate : public Gate
{
public:
    // Registers the gate under number.
    explicit EmptyGate(int number) : Gate(number) { InterruptGuardian::registerGate(this, number); }

    void handle() override {}
};

#endif
