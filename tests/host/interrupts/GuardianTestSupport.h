#ifndef TESTS_HOST_INTERRUPTS_GUARDIANTESTSUPPORT_H
#define TESTS_HOST_INTERRUPTS_GUARDIANTESTSUPPORT_H

// Reads the guardian's table the only way the kernel does: by dispatching. Links the real
// panicGate, whose blue screen and halt land on the fake machine.

#include "interrupts/Gate.h"
#include "interrupts/PanicGate.h"

#include <map>
#include <vector>

// A gate of the tests' own that notes each call.
class RecordingGate : public Gate
{
public:
    explicit RecordingGate(int number) : Gate(number) {}
    void handle() override;
    int calls = 0;
};

// For each vector 0-63, the gate whose handle() a dispatch of it reached: a RecordingGate, or
// panicGate if the panic screen appeared and the processor was halted; null if neither or
// more than one gate ran.
std::vector<const Gate*> dispatchTable();

// panicGate in every entry but the given ones.
std::vector<const Gate*> panicGateExcept(const std::map<int, const Gate*>& registered);

#endif
