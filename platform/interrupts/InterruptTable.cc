#include "platform/interrupts/InterruptTable.h"

#include "platform/boot/segments.h"
#include "platform/interrupts/fatalPath.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/processor/privileged.h"

extern "C" {
// From interruptEntry.S: the entry points' addresses, the exceptions' way for every vector and
// interrupt_common's for the vectors from 32 on.
extern const unsigned int exception_entries[InterruptTable::VECTORS];
extern const unsigned int interrupt_entries[InterruptTable::VECTORS - EXCEPTION_VECTORS];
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

// Both tables in one page of their own, which paging maps read-only once they are built: no
// stray write changes where a vector leads.
struct alignas(4096) Tables {
    GateDescriptor normal[InterruptTable::VECTORS];
    GateDescriptor fatal[InterruptTable::VECTORS];
    TableRegister normalRegister;
    TableRegister fatalRegister;
};
Tables vectorTables;
static_assert(sizeof(Tables) == 4096, "one page of its own");

void fill(GateDescriptor* table, int first, int count, const unsigned int* entries)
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
}

// A double fault switches to a task of its own: the stack it happened on may have no room
// left for the processor's frame.
void leadToTask(GateDescriptor& descriptor, unsigned short task)
{
    descriptor.offsetLow = 0;
    descriptor.selector = task;
    descriptor.reserved = 0;
    descriptor.typeAndAttributes = PRESENT_RING0_TASK_GATE;
    descriptor.offsetHigh = 0;
}

void describe(TableRegister& tableRegister, const GateDescriptor* table)
{
    tableRegister.limit = InterruptTable::VECTORS * sizeof(GateDescriptor) - 1;
    tableRegister.base = reinterpret_cast<unsigned int>(table);
}

} // namespace

// What the double-fault task's first instruction loads (interruptEntry.S): the fatal table.
extern "C" const TableRegister* const fatal_table_register = &vectorTables.fatalRegister;

void InterruptTable::load()
{
    fill(vectorTables.normal, 0, EXCEPTION_VECTORS, exception_entries);
    fill(vectorTables.normal, EXCEPTION_VECTORS, VECTORS - EXCEPTION_VECTORS, interrupt_entries);
    leadToTask(vectorTables.normal[DOUBLE_FAULT_VECTOR], DOUBLE_FAULT_TASK);
    fill(vectorTables.fatal, 0, VECTORS, exception_entries);
    leadToTask(vectorTables.fatal[DOUBLE_FAULT_VECTOR], LAST_RESORT_TASK);
    describe(vectorTables.normalRegister, vectorTables.normal);
    describe(vectorTables.fatalRegister, vectorTables.fatal);
    useNormalTable();
}

const void* InterruptTable::tables()
{
    return &vectorTables;
}

void InterruptTable::useFatalTable()
{
    privileged::loadInterruptTable(&vectorTables.fatalRegister);
}

void InterruptTable::useNormalTable()
{
    privileged::loadInterruptTable(&vectorTables.normalRegister);
}
