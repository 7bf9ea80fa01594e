#ifndef INTERRUPTS_SPURIOUSGATE_H
#define INTERRUPTS_SPURIOUSGATE_H

#include "interrupts/Gate.h"
#include "platform/interrupts/vectors.h"

// Vector 39, line 7 of the master controller, where an 8259A delivers a request that
// vanished before the processor acknowledged it. The gate ends the request at the controllers
// if it is a real one and returns: nothing shows, the interrupted code goes on.
class SpuriousGate : public Gate
{
public:
    // Registers the gate under VECTOR.
    SpuriousGate();
    ~SpuriousGate() override;

    void handle() override;

    static const int VECTOR = SPURIOUS_VECTOR;
};

// Every image that links the interrupt layer has this one (interrupts/standardGates.cc).
extern SpuriousGate spuriousGate;

#endif
