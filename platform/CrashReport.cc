#include "platform/CrashReport.h"

#include "platform/CrashAnalysis.h"
#include "platform/SerialConsole.h"
#include "platform/TaskStates.h"
#include "platform/haltReport.h"
#include "platform/interruptFrame.h"
#include "platform/segments.h"
#include "platform/stacks.h"

extern "C" {
// From interruptEntry.S: the return addresses of the two calls of guardian, the double-fault
// task's stack pointer at its entry, and where that stack starts (TaskStates).
extern const unsigned char interrupt_return[];
extern const unsigned char double_fault_return[];
extern unsigned int double_fault_entry_esp;
extern unsigned int double_fault_stack_top;
// From protection.S.
void read_control_registers(unsigned int* values);
void current_registers(unsigned int* values);
}

namespace
{

const int MAX_STACKS = 16;
// How many of the report's own frames it looks through for the entry code's return address.
const int MAX_OWN_FRAMES = 16;
const int DOUBLE_FAULT = 8;

bool written;

struct Registers {
    unsigned int eip, cs, eflags, eax, ebx, ecx, edx, esi, edi, ebp, esp;

    // Field by field: assigning a whole braced list would copy a temporary, which an
    // unoptimised build does with memcpy, and the images link no memcpy.
    void set(unsigned int eipValue, unsigned int csValue, unsigned int eflagsValue,
             unsigned int eaxValue, unsigned int ebxValue, unsigned int ecxValue,
             unsigned int edxValue, unsigned int esiValue, unsigned int ediValue,
             unsigned int ebpValue, unsigned int espValue)
    {
        eip = eipValue;
        cs = csValue;
        eflags = eflagsValue;
        eax = eaxValue;
        ebx = ebxValue;
        ecx = ecxValue;
        edx = edxValue;
        esi = esiValue;
        edi = ediValue;
        ebp = ebpValue;
        esp = espValue;
    }
};

enum Arrival { BY_HALT, BY_INTERRUPT, BY_TASK_SWITCH };

unsigned int readWord(unsigned int address)
{
    return *reinterpret_cast<const volatile unsigned int*>(address);
}

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

void line(const char* text)
{
    SerialConsole::write(text);
    SerialConsole::write("\n");
}

void labelled(const char* label, unsigned int value)
{
    SerialConsole::write(label);
    SerialConsole::write("=");
    SerialConsole::writeHex(value);
}

void range(const CrashAnalysis::Stack& stack)
{
    SerialConsole::writeHex(stack.bottom);
    SerialConsole::write("-");
    SerialConsole::writeHex(stack.top);
}

} // namespace

void CrashReport::install()
{
    SerialConsole::initialize();
    halt_report = &CrashReport::write;
}

// Runs once, at the end: kept small rather than fast.
__attribute__((cold)) void CrashReport::write(const char* reason)
{
    if (written) {
        return;
    }
    written = true;

    CrashAnalysis::Stack stacks[MAX_STACKS];
    int stackCount = 0;
    for (const StackDefinition* definition = __stack_table_start;
         definition != __stack_table_end && stackCount < MAX_STACKS; ++definition) {
        stacks[stackCount].name = definition->name;
        stacks[stackCount].bottom = address(definition->bottom);
        stacks[stackCount].top = address(definition->bottom) + definition->size;
        ++stackCount;
    }
    CrashAnalysis analysis(stacks, stackCount);

    // eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags here.
    unsigned int own[9];
    current_registers(own);

    // Back through the report's own callers to the entry code, inside the current stack.
    Arrival arrival = BY_HALT;
    unsigned int framePointer = own[6];
    int ownStack = analysis.stackHolding(framePointer);
    for (int depth = 0; depth < MAX_OWN_FRAMES && ownStack >= 0 && framePointer % 4 == 0 &&
                        framePointer <= stacks[ownStack].top - 8;
         ++depth) {
        unsigned int returnAddress = readWord(framePointer + 4);
        if (returnAddress == address(interrupt_return)) {
            arrival = BY_INTERRUPT;
            break;
        }
        if (returnAddress == address(double_fault_return)) {
            arrival = BY_TASK_SWITCH;
            break;
        }
        unsigned int caller = readWord(framePointer);
        if (caller <= framePointer || analysis.stackHolding(caller) != ownStack) {
            break;
        }
        framePointer = caller;
    }

    Registers registers;
    int vector = -1;
    bool hasErrorCode = false;
    unsigned int errorCode = 0;
    bool bySoftware = false;
    if (arrival == BY_INTERRUPT) {
        // Above guardian's return address: its argument, then the entry code's frame.
        const InterruptFrame& frame =
            *reinterpret_cast<const InterruptFrame*>(framePointer + 4 + 4 + 4);
        vector = static_cast<int>(frame.vector);
        registers.set(frame.eip, frame.cs, frame.eflags, frame.eax, frame.ebx, frame.ecx, frame.edx,
                      frame.esi, frame.edi, frame.ebp, address(&frame.eflags) + 4);
        hasErrorCode = CrashAnalysis::hasErrorCode(vector);
        errorCode = frame.errorCode;
        // `int n` for a vector with an error code pushes none: the entry code then took the
        // return address for the error code, and every word above lies one slot off. The
        // processor's frame is recognised by the code selector where the return address
        // should be (page 0, where 8 would point, is never code).
        if (hasErrorCode && frame.eip == KERNEL_CODE && frame.cs != KERNEL_CODE) {
            bySoftware = true;
            hasErrorCode = false;
            registers.eip = frame.errorCode;
            registers.cs = frame.eip;
            registers.eflags = frame.cs;
            registers.esp = address(&frame.eflags);
        }
    } else if (arrival == BY_TASK_SWITCH) {
        const TaskState& state = TaskStates::interruptedByDoubleFault();
        vector = DOUBLE_FAULT;
        registers.set(state.eip, state.cs, state.eflags, state.eax, state.ebx, state.ecx, state.edx,
                      state.esi, state.edi, state.ebp, state.esp);
        // The processor pushed an error code for a real double fault, none for `int $8`.
        hasErrorCode = double_fault_entry_esp == double_fault_stack_top - 4;
        bySoftware = !hasErrorCode;
        errorCode = hasErrorCode ? readWord(double_fault_stack_top - 4) : 0;
    } else {
        // The halt itself: where write() was called from, with the registers it had.
        registers.set(readWord(own[6] + 4), KERNEL_CODE, own[8], own[0], own[1], own[2], own[3],
                      own[4], own[5], readWord(own[6]), own[6] + 8);
    }

    unsigned int control[3];
    read_control_registers(control);

    line("");
    line("*** crash report ***");
    if (vector >= 0) {
        SerialConsole::write("vector ");
        SerialConsole::writeDecimal(static_cast<unsigned int>(vector));
        SerialConsole::write(" (");
        SerialConsole::write(CrashAnalysis::vectorName(vector));
        SerialConsole::write(")");
        if (hasErrorCode) {
            SerialConsole::write(" error ");
            SerialConsole::writeHex(errorCode);
        } else if (bySoftware) {
            SerialConsole::write(" raised by software");
        }
        line("");
    } else {
        SerialConsole::write("halt: ");
        line(reason != nullptr ? reason : "the kernel stopped for good");
    }

    int causeStack = -1;
    CrashAnalysis::Cause cause =
        analysis.cause(vector, hasErrorCode, errorCode, control[1], registers.esp, causeStack);
    if (cause != CrashAnalysis::UNKNOWN) {
        SerialConsole::write("cause: ");
        SerialConsole::write(CrashAnalysis::causeText(cause));
        if (cause == CrashAnalysis::STACK_OVERFLOW) {
            SerialConsole::write(" of ");
            SerialConsole::write(stacks[causeStack].name);
            SerialConsole::write(" (");
            range(stacks[causeStack]);
            SerialConsole::write(")");
        } else {
            SerialConsole::write(" at ");
            SerialConsole::writeHex(control[1]);
        }
        line("");
    }

    labelled("EIP", registers.eip);
    labelled(" CS", registers.cs);
    labelled(" EFLAGS", registers.eflags);
    line("");
    labelled("EAX", registers.eax);
    labelled(" EBX", registers.ebx);
    labelled(" ECX", registers.ecx);
    labelled(" EDX", registers.edx);
    line("");
    labelled("ESI", registers.esi);
    labelled(" EDI", registers.edi);
    labelled(" EBP", registers.ebp);
    labelled(" ESP", registers.esp);
    line("");
    labelled("CR0", control[0]);
    labelled(" CR2", control[1]);
    labelled(" CR3", control[2]);
    line("");

    int stack = causeStack >= 0 ? causeStack : analysis.stackHolding(registers.esp);
    if (stack >= 0) {
        SerialConsole::write("stack: ");
        SerialConsole::write(stacks[stack].name);
        SerialConsole::write(" ");
        range(stacks[stack]);
        // The stack pointer of an overflow left the stack: all of it was used, whatever paint
        // is left where a frame was reserved but not yet written.
        unsigned int size = stacks[stack].top - stacks[stack].bottom;
        SerialConsole::write(" used ");
        SerialConsole::writeDecimal(stack == causeStack ? size : analysis.used(stack, readWord));
        SerialConsole::write(" of ");
        SerialConsole::writeDecimal(size);
        line(" bytes");
    } else {
        line("stack: none holds ESP");
    }

    unsigned int addresses[CrashAnalysis::MAX_BACKTRACE];
    int found = analysis.backtrace(registers.eip, registers.ebp, readWord, addresses,
                                   CrashAnalysis::MAX_BACKTRACE);
    line("backtrace:");
    for (int index = 0; index < found; ++index) {
        SerialConsole::writeHex(addresses[index]);
        line("");
    }
    line("end of crash report");
}
