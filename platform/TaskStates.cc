#include "platform/TaskStates.h"

#include "platform/fatalPath.h"
#include "platform/privileged.h"
#include "platform/segments.h"
#include "platform/stacks.h"

extern "C" {
// From boot.S: the global descriptor table, whose task state entries are filled here.
extern unsigned long long global_descriptor_table[GDT_ENTRIES];
// From interruptEntry.S.
void double_fault_task();
}

RESERVED_STACK(doubleFaultStack, DOUBLE_FAULT_STACK_SIZE);

namespace
{

// Bit 1 of EFLAGS is always set; the interrupt flag (bit 9) stays clear.
const unsigned int TASK_EFLAGS = 0x2;
// Present, privilege level 0, type 9: an available 32-bit task state.
const unsigned long long AVAILABLE_TASK_STATE = 0x89;

TaskState normalFlow;
TaskState doubleFault;

unsigned long long taskStateDescriptor(const TaskState& state)
{
    unsigned long long base = reinterpret_cast<unsigned int>(&state);
    unsigned long long limit = sizeof(TaskState) - 1;
    return (limit & 0xFFFF) | ((base & 0xFFFFFF) << 16) | (AVAILABLE_TASK_STATE << 40) |
           ((limit >> 16) << 48) | ((base >> 24) << 56);
}

} // namespace

void TaskStates::load(const unsigned int* pageDirectory)
{
    // No I/O permission map: the kernel runs at privilege level 0, which the map never limits.
    normalFlow.ioMapBase = sizeof(TaskState);
    normalFlow.ss0 = KERNEL_DATA;
    // The processor stores no CR3 when it leaves a task, but loads it when it returns to one:
    // a double-fault gate that returns switches back to the normal flow with this directory.
    normalFlow.cr3 = reinterpret_cast<unsigned int>(pageDirectory);

    unsigned int stackTop =
        reinterpret_cast<unsigned int>(doubleFaultStack + sizeof doubleFaultStack);
    doubleFault.ioMapBase = sizeof(TaskState);
    doubleFault.cr3 = reinterpret_cast<unsigned int>(pageDirectory);
    doubleFault.eip = reinterpret_cast<unsigned int>(&double_fault_task);
    doubleFault.eflags = TASK_EFLAGS;
    doubleFault.esp = stackTop;
    doubleFault.cs = KERNEL_CODE;
    doubleFault.ss = KERNEL_DATA;
    doubleFault.ds = KERNEL_DATA;
    doubleFault.es = KERNEL_DATA;
    doubleFault.fs = KERNEL_DATA;
    doubleFault.gs = KERNEL_DATA;
    doubleFault.ss0 = KERNEL_DATA;
    doubleFault.esp0 = stackTop;

    global_descriptor_table[KERNEL_TASK / 8] = taskStateDescriptor(normalFlow);
    global_descriptor_table[DOUBLE_FAULT_TASK / 8] = taskStateDescriptor(doubleFault);
    privileged::loadTaskRegister(KERNEL_TASK);
}

const TaskState& TaskStates::interruptedByDoubleFault()
{
    return normalFlow;
}
