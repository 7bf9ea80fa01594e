#ifndef INTERRUPTS_INTERRUPTGUARDIAN_H
#define INTERRUPTS_INTERRUPTGUARDIAN_H

class Gate;

// The dispatcher of all 64 vectors: a table of gates, indexed by vector number. Every entry
// that no gate has claimed holds panicGate. All state is class-wide; the one global object
// only marks the guardian's place in the start-up order.
//
// The table is filled with panicGate by whichever comes first, the constructor or the first
// registerGate, so a gate may register from any static constructor, before or after the
// guardian's own.
class InterruptGuardian
{
public:
    static const int VECTORS = 64;

    InterruptGuardian();

    // Calls the handle() of the gate in entry number, 0-63; no range check.
    static void handle(int number);

    // Puts gate into entry number, replacing what was there; a number outside 0-63 stores
    // nothing. The gate must outlive its entry.
    static void registerGate(Gate* gate, int number);

    // The gate in entry number, 0-63 (no range check): for the checks that name a gate.
    static Gate* gate(int number) { return vectorTable[number]; }

private:
    static void fill();

    static Gate* vectorTable[VECTORS];
};

// The interrupt entry code's way in, under this plain symbol name: the vector number, 0-63.
extern "C" void guardian(int number);

#endif
