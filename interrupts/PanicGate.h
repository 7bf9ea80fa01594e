#ifndef INTERRUPTS_PANICGATE_H
#define INTERRUPTS_PANICGATE_H

#include "interrupts/Gate.h"

// The default gate of every vector that no gate has claimed: an unexpected trap or
// interrupt ends the run on the blue screen, with the processor halted.
class PanicGate : public Gate
{
public:
    PanicGate();
    ~PanicGate() override;

    void handle() override;
};

// The one panic gate, in every entry of the guardian's table that no gate has claimed.
extern PanicGate panicGate;

#endif
