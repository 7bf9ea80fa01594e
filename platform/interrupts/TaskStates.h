#ifndef PLATFORM_TASKSTATES_H
#define PLATFORM_TASKSTATES_H

// The processor's layout of a 32-bit task state segment. The kernel runs in one task, the
// normal flow; a double fault switches to a task of its own, and the processor then saves the
// faulting flow's registers here, in the normal flow's task state.
struct TaskState {
    unsigned short previousTask, reserved0;
    unsigned int esp0;
    unsigned short ss0, reserved1;
    unsigned int esp1;
    unsigned short ss1, reserved2;
    unsigned int esp2;
    unsigned short ss2, reserved3;
    unsigned int cr3;
    unsigned int eip;
    unsigned int eflags;
    unsigned int eax, ecx, edx, ebx, esp, ebp, esi, edi;
    unsigned short es, reserved4;
    unsigned short cs, reserved5;
    unsigned short ss, reserved6;
    unsigned short ds, reserved7;
    unsigned short fs, reserved8;
    unsigned short gs, reserved9;
    unsigned short ldt, reserved10;
    unsigned short trap, ioMapBase;
};
static_assert(sizeof(TaskState) == 104, "a 32-bit task state is 104 bytes");

// The three tasks: the normal flow's, whose task state the task register names from start-up
// on; the double-fault task's, which the task gate of vector 8 in the normal table of vectors
// (InterruptTable) switches to; and the last-resort task's, which that of the fatal table
// switches to. The two tasks run double_fault_task and last_resort_task (interruptEntry.S)
// with interrupts off and the kernel's segments and page directory, on doubleFaultStack: the
// double-fault task from its top, the last-resort task from its middle (fatalPath.h).
class TaskStates
{
public:
    // Fills the task state descriptors of the global descriptor table and loads the task
    // register. pageDirectory: every task's CR3. Interrupts must be off.
    static void load(const unsigned int* pageDirectory);

    // The faulting flow's registers, as the switch to the double-fault task saved them; the
    // switch back loads them again.
    static TaskState& interruptedByDoubleFault();

    // The registers of the task that the last-resort task interrupted (the normal flow or the
    // double-fault task), as the switch saved them.
    static const TaskState& interruptedByLastResort();

    // Whether a double fault is being handled: the double-fault task runs, or is the task that
    // the last-resort task interrupted. The processor's own record (the task register and the
    // back link it wrote), which no stale word of the kernel's can fake.
    static bool doubleFaultUnderway();
};

#endif
