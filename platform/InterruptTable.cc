#include "platform/InterruptTable.h"

#include "platform/fatalPath.h"
#include "platform/interruptFrame.h"
#include "platform/privileged.h"
#include "platform/segments.h"

extern "C" {
// From interruptEntry.S: the entry points' addresses by vector, and those of the fatal table
// for the vectors from 32 on.
extern const unsigned int interrupt_entries[InterruptTable::VECTORS];
extern const unsigned int fatal_line_entries[InterruptTable::VECTORS - EXCEPTION_VECTORS];
}

// What lidt reads: the table's limit (its size minus one) and its linear base address.
struct __attribute__((packed)) TableRegister {
    unsigned short limit;
    unsigned int base;
};
static_assert(sizeof(TableRegister) == 6, "lidt takes 6 bytes");

namespace
{

// Present, privilege level 0, type 0xE: a 32-bit interrupt gate, so the processor clears the
// interrupt flag on entry and a gate runs without being interrupted itself.
const unsigned char PRESENT_RING0_INTERRUPT_GATE = 0x8E;
// Present, privilege level 0, type 5: a task gate, whose selector names a task state.
const unsigned char PRESENT_RING0_TASK_GATE = 0x85;

// The processor's layout of a gate descriptor: the entry point's offset is split in halves.
struct GateDescriptor {
    unsigned short offsetLow;
    unsigned short selector;
    unsigned char reserved;
    unsigned char typeAndAttributes;
    unsigned short offsetHigh;
};
static_assert(sizeof(GateDescriptor) == 8, "an interrupt gate descriptor is 8 bytes");

// Eight-byte alignment lets the processor fetch each descriptor in one access.
alignas(8) GateDescriptor descriptors[InterruptTable::VECTORS];
// The fatal path's table: the exceptions as in descriptors, the vectors from 32 on entering
// through exception_common (interruptEntry.S), so that inside the fatal path an `int n` too is
// a fault of the path and never reaches a gate.
alignas(8) GateDescriptor fatalDescriptors[InterruptTable::VECTORS];

void fill(GateDescriptor* table, const unsigned int* entries, int first, int count)
{
    for (int vector = first; vector < first + count; ++vector) {
        unsigned int entry = entries[vector - first];
        GateDescriptor& descriptor = table[vector];
        descriptor.offsetLow = static_cast<unsigned short>(entry & 0xFFFF);
        descriptor.selector = KERNEL_CODE;
        descriptor.reserved = 0;
        descriptor.typeAndAttributes = PRESENT_RING0_INTERRUPT_GATE;
        descriptor.offsetHigh = static_cast<unsigned short>(entry >> 16);
    }
    // A double fault switches to a task of its own (TaskStates): the stack it happened on may
    // have no room left for the processor's frame.
    GateDescriptor& doubleFault = table[DOUBLE_FAULT_VECTOR];
    doubleFault.offsetLow = 0;
    doubleFault.selector = DOUBLE_FAULT_TASK;
    doubleFault.typeAndAttributes = PRESENT_RING0_TASK_GATE;
    doubleFault.offsetHigh = 0;
}

void describe(TableRegister& tableRegister, const GateDescriptor* table)
{
    tableRegister.limit = sizeof(descriptors) - 1;
    tableRegister.base = reinterpret_cast<unsigned int>(table);
}

} // namespace

// What lidt takes for each table, for the entry code too.
extern "C" TableRegister interrupt_table_register;
extern "C" TableRegister fatal_interrupt_table_register;
TableRegister interrupt_table_register;
TableRegister fatal_interrupt_table_register;

void InterruptTable::load()
{
    fill(descriptors, interrupt_entries, 0, VECTORS);
    fill(fatalDescriptors, interrupt_entries, 0, EXCEPTION_VECTORS);
    fill(fatalDescriptors, fatal_line_entries, EXCEPTION_VECTORS, VECTORS - EXCEPTION_VECTORS);
    describe(interrupt_table_register, descriptors);
    describe(fatal_interrupt_table_register, fatalDescriptors);
    privileged::loadInterruptTable(&interrupt_table_register);
}

void InterruptTable::useFatalTable()
{
    privileged::loadInterruptTable(&fatal_interrupt_table_register);
}
