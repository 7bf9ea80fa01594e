#ifndef PLATFORM_INTERRUPTTABLE_H
#define PLATFORM_INTERRUPTTABLE_H

// The processor's two tables of vectors, 0 to 63 each, leading to the entry points of
// interruptEntry.S. The normal table: the exceptions (0-31) enter the fatal path
// (platform/crash/fatalPath.h), the interrupt lines and software vectors (32-63) go through
// interrupt_common on the interrupted stack; vector 8, the double fault, has a task gate to the
// double-fault task (TaskStates). The fatal table, in force while the fatal path runs: every
// vector enters the fatal path, so that inside it an `int n` never reaches a gate either, and
// vector 8 leads to the last-resort task, as the double-fault task may be the one running. A
// vector above 63 finds no descriptor and raises a general protection fault (vector 13).
class InterruptTable
{
public:
    static const int VECTORS = 64;

    // Builds both tables and makes the processor use the normal one. Interrupts must be off.
    static void load();

    // The first page of both tables, for paging to map read-only once they are built.
    static const void* tables();

    // Which table the processor uses; only the fatal path switches (platform/crash/fatalPath.cc),
    // and the double-fault task, whose first two instructions load the fatal table (they read
    // its register's address from fatal_table_register, which is there for the entry code).
    static void useFatalTable();
    static void useNormalTable();
};

#endif
