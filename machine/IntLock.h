#ifndef MACHINE_INTLOCK_H
#define MACHINE_INTLOCK_H

#include "machine/CPU.h"

// Turns interrupts off for a scope and restores the previous state at its end. A lock taken
// with interrupts already off records that and leaves them off, so locks nest: only the
// outermost one turns interrupts back on.
class IntLock
{
public:
    IntLock() { lock(); }
    ~IntLock() { restore(); }

    IntLock(const IntLock&) = delete;
    IntLock& operator=(const IntLock&) = delete;

    void lock() { wasEnabled = CPU::disableInterrupts() ? 1 : 0; }

    void restore()
    {
        if (wasEnabled != 0) {
            CPU::enableInterrupts();
        }
    }

private:
    int wasEnabled;
};

#endif
