#ifndef BENCH_KERNEL_EMPTYGATE_H
#define BENCH_KERNEL_EMPTYGATE_H

#include "interrupts/Gate.h"

// A gate that does nothing: an interrupt through it costs only the entry stub, the guardian's
// dispatch and the return, the floor of every interrupt the kernel takes.
class EmptyGate : public Gate
{
public:
    explicit EmptyGate(int number) : Gate(number) {}

    void handle() override {}
};

#endif
