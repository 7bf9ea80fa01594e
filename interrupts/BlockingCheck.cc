#include "interrupts/BlockingCheck.h"

#include "interrupts/GateNames.h"
#include "interrupts/InterruptGuardian.h"
#include "platform/crash/CrashAnalysis.h"
#include "platform/processor/halt.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/memory/stacks.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"

extern "C" {
// From interruptEntry.S: the return address of guardian's call in interrupt_common.
extern const unsigned char interrupt_return[];
}

namespace
{

const int MAX_STACKS = 16;
const int MESSAGE_LENGTH = 96;

// The text of the halt, the blue screen's first row; and the report's reason, shorter, as the
// report adds the vector of the gate the halt happened in itself.
char blockMessage[MESSAGE_LENGTH];
char blockReason[MESSAGE_LENGTH];

unsigned int address(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<unsigned long>(pointer));
}

// The walk reads only inside the stacks of the table, which are mapped.
unsigned int stackWord(unsigned int at)
{
    return *reinterpret_cast<const unsigned int*>(static_cast<unsigned long>(at));
}

} // namespace

int BlockingCheck::runningGateVector()
{
    CrashAnalysis::Stack stacks[MAX_STACKS];
    int count = 0;
    for (const StackDefinition* definition = __stack_table_start;
         definition != __stack_table_end && count < MAX_STACKS; ++definition) {
        stacks[count].name = definition->name;
        stacks[count].bottom = address(definition->bottom);
        stacks[count].top = address(definition->bottom) + definition->size;
        ++count;
    }
    unsigned int addresses[CrashAnalysis::MAX_BACKTRACE];
    unsigned int framePointers[CrashAnalysis::MAX_BACKTRACE];
    CrashAnalysis analysis(stacks, count);
    int found = analysis.backtrace(0, address(__builtin_frame_address(0)), stackWord, addresses,
                                   CrashAnalysis::MAX_BACKTRACE, framePointers);
    for (int index = 1; index < found; ++index) {
        if (addresses[index] == address(interrupt_return)) {
            // Above the return address: guardian's argument (which guardian may have reused,
            // as it tail-calls the gate), then interrupt_common's frame with the vector, on
            // the same stack.
            int stack = analysis.stackHolding(framePointers[index]);
            unsigned int at = framePointers[index] + 12;
            if (analysis.stackHolding(at + sizeof(InterruptFrame) - 1) != stack) {
                continue;
            }
            const InterruptFrame* frame = reinterpret_cast<const InterruptFrame*>(at);
            int vector = static_cast<int>(frame->vector);
            if (vector >= 0 && vector < InterruptGuardian::VECTORS) {
                return vector;
            }
        }
    }
    return -1;
}

void BlockingCheck::refuseInGate()
{
    int vector = runningGateVector();
    if (vector < 0) {
        return;
    }
    const Gate* gate = InterruptGuardian::gate(vector);
    char* end = blockMessage + MESSAGE_LENGTH;
    char* at = GateNames::append(blockMessage, end, "block called in the gate of vector ");
    at = GateNames::append(at, end, NumberText(static_cast<unsigned int>(vector), 10).get());
    at = GateNames::append(at, end, " (");
    at = GateNames::appendClass(at, end, gate);
    GateNames::append(at, end, ")");
    end = blockReason + MESSAGE_LENGTH;
    at = GateNames::append(blockReason, end, "block called in a gate (");
    at = GateNames::appendClass(at, end, gate);
    GateNames::append(at, end, ")");
    DebugConsole::write(blockMessage);
    DebugConsole::write("\n");
    fatal_halt(blockMessage, blockReason);
    halt_for_good();
}
