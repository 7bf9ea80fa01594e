#include "platform/interrupts/TaskStates.h"

#include "platform/boot/segments.h"
#include "platform/interrupts/fatalPath.h"
#include "platform/memory/stacks.h"
#include "platform/processor/privileged.h"

extern "C" {
// From boot.S: the global descriptor table, whose task state entries are filled here.
extern unsigned long long global_descriptor_table[GDT_ENTRIES];
// From interruptEntry.S.
void double_fault_task();
void last_resort_task();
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
TaskState lastResort;

unsigned long long taskStateDescriptor(const TaskState& state)
{
    unsigned long long base = reinterpret_cast<unsigned int>(&state);
    unsigned long long limit = sizeof(TaskState) - 1;
    return (limit & 0xFFFF) | ((base & 0xFFFFFF) << 16) | (AVAILABLE_TASK_STATE << 40) |
           ((limit >> 16) << 48) | ((base >> 24) << 56);
}

// A task that starts at entry on stackTop, with interrupts off and the kernel's segments.
void setUpTask(TaskState& task, void (*entry)(), unsigned int stackTop, unsigned int directory)
{
    task.ioMapBase = sizeof(TaskState);
    task.cr3 = directory;
    task.eip = reinterpret_cast<unsigned int>(entry);
    task.eflags = TASK_EFLAGS;
    task.esp = stackTop;
    task.cs = KERNEL_CODE;
    task.ss = KERNEL_DATA;
    task.ds = KERNEL_DATA;
    task.es = KERNEL_DATA;
    task.fs = KERNEL_DATA;
    task.gs = KERNEL_DATA;
    task.ss0 = KERNEL_DATA;
    task.esp0 = stackTop;
}

} // namespace

void TaskStates::load(const unsigned int* pageDirectory)
{
    unsigned int directory = reinterpret_cast<unsigned int>(pageDirectory);
    // No I/O permission map: the kernel runs at privilege level 0, which the map never limits.
    normalFlow.ioMapBase = sizeof(TaskState);
    normalFlow.ss0 = KERNEL_DATA;
    // The processor stores no CR3 when it leaves a task, but loads it when it returns to one:
    // a double-fault gate that returns switches back to the normal flow with this directory.
    normalFlow.cr3 = directory;

    unsigned int stack = reinterpret_cast<unsigned int>(doubleFaultStack);
    setUpTask(doubleFault, &double_fault_task, stack + DOUBLE_FAULT_STACK_SIZE, directory);
    setUpTask(lastResort, &last_resort_task, stack + DOUBLE_FAULT_STACK_SIZE / 2, directory);

    global_descriptor_table[KERNEL_TASK / 8] = taskStateDescriptor(normalFlow);
    global_descriptor_table[DOUBLE_FAULT_TASK / 8] = taskStateDescriptor(doubleFault);
    global_descriptor_table[LAST_RESORT_TASK / 8] = taskStateDescriptor(lastResort);
    privileged::loadTaskRegister(KERNEL_TASK);
}

TaskState& TaskStates::interruptedByDoubleFault()
{
    return normalFlow;
}

const TaskState& TaskStates::interruptedByLastResort()
{
    return lastResort.previousTask == DOUBLE_FAULT_TASK ? doubleFault : normalFlow;
}

bool TaskStates::doubleFaultUnderway()
{
    unsigned short task = privileged::readTaskRegister();
    return task == DOUBLE_FAULT_TASK ||
           (task == LAST_RESORT_TASK && lastResort.previousTask == DOUBLE_FAULT_TASK);
}
