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

    // Builds the descriptors, and the fatal path's table beside them, and makes the processor
    // use the first. Interrupts must be off.
    static void load();

    // Makes the processor use the fatal path's table, in which the vectors from 32 on too enter
    // through the exceptions' way (platform/fatalPath.h): inside the fatal path an `int n`
    // then never reaches a gate. The entry code does the same in assembly.
    static void useFatalTable();
};

#endif
