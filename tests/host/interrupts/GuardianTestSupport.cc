#include "tests/host/interrupts/GuardianTestSupport.h"

#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "tests/host/fake/FakeMachine.h"

namespace
{

// Static constructors of other units may run before the fake's own: map text memory before
// cga's constructor clears the screen.
const bool textMemoryMapped = (fake::textMemory(), true);

} // namespace

// The panic gates' output, as every image's main unit defines it.
CgaChannel cga;
PrintStream out(cga);

namespace
{

const Gate* lastCalled;
int callsInDispatch;

} // namespace

void RecordingGate::handle()
{
    ++calls;
    ++callsInDispatch;
    lastCalled = this;
}

std::vector<const Gate*> dispatchTable()
{
    std::vector<const Gate*> table;
    for (int vector = 0; vector < InterruptGuardian::VECTORS; ++vector) {
        fake::reset();
        lastCalled = nullptr;
        callsInDispatch = 0;
        InterruptGuardian::handle(vector);
        bool panicked = fake::haltCount() == 1 &&
                        fake::screenRow(0).rfind("Error : Panic: Illegal Trap/Interrupt!", 0) == 0;
        if (panicked && callsInDispatch == 0) {
            table.push_back(&panicGate);
        } else if (!panicked && callsInDispatch == 1) {
            table.push_back(lastCalled);
        } else {
            table.push_back(nullptr);
        }
    }
    return table;
}

std::vector<const Gate*> panicGateExcept(const std::map<int, const Gate*>& registered)
{
    std::vector<const Gate*> table(InterruptGuardian::VECTORS, &panicGate);
    for (const auto& entry : registered) {
        table[entry.first] = entry.second;
    }
    return table;
}
