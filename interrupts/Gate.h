#ifndef INTERRUPTS_GATE_H
#define INTERRUPTS_GATE_H

// Where the gates that every interrupt-taking image has stand among the static constructors
// (init_priority): before every other global, whatever order the compiler gives the units'
// constructors (GCC's link-time optimisation runs those of one priority in the reverse of the
// link order). So a fault in any other constructor finds them built. The panic gate first, as
// the others' registrations fill the guardian's table with it. Priorities up to 100 are the
// compiler's.
const int PANIC_GATE_PRIORITY = 101;
const int STANDARD_GATES_PRIORITY = 102;

// The base of every interrupt handler. The guardian calls handle() when the gate's vector
// arrives; the gate does whatever that vector needs (acknowledging the controllers included).
class Gate
{
public:
    // The vector the gate serves, 0 to 63; -1 for a gate without a vector of its own.
    explicit Gate(int number) : number(number) {}

    virtual ~Gate() {}

    virtual void handle() = 0;

    int getNumber() const { return number; }

    // Gates are never allocated: deleting one through a pointer runs its destructors and
    // frees nothing.
    static void operator delete(void*) {}

private:
    int number;
};

#endif
