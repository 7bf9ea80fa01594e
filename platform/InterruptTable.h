#ifndef PLATFORM_INTERRUPTTABLE_H
#define PLATFORM_INTERRUPTTABLE_H

// The processor's interrupt descriptor table: one interrupt gate for each of the vectors 0 to
// 63, leading to the entry points of interruptEntry.S, which call guardian(vector); vector 8,
// the double fault, has a task gate to the double-fault task instead (TaskStates), which calls
// guardian(8) on a stack of its own. A vector
// above 63 finds no descriptor and raises a general protection fault (vector 13) instead.
class InterruptTable
{
public:
    static const int VECTORS = 64;

    // Builds the descriptors and makes the processor use them. Interrupts must be off.
    static void load();
};

#endif
