#ifndef INTERRUPTS_GATE_H
#define INTERRUPTS_GATE_H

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
