#include "platform/interrupts/InterruptControllers.h"

#include "machine/IOPort8.h"
#include "machine/IntLock.h"

namespace
{

// ICW1: edge triggered, cascaded, an ICW4 follows.
const unsigned int ICW1_INITIALIZE_WITH_ICW4 = 0x11;
// ICW3: the master's bit mask of lines with a slave; the slave's number on the master.
const unsigned int ICW3_MASTER_SLAVE_LINES = 1u << InterruptControllers::CASCADE_LINE;
const unsigned int ICW3_SLAVE_IDENTITY = InterruptControllers::CASCADE_LINE;
// ICW4: 8086 mode, normal (not automatic) end of interrupt.
const unsigned int ICW4_8086 = 0x01;
const unsigned int ALL_MASKED = 0xFF;

const int LINES_PER_CONTROLLER = 8;

void unmask(unsigned int dataPort, int bit)
{
    IOPort8 mask(dataPort);
    mask.write(mask.read() & ~(1u << bit));
}

} // namespace

void InterruptControllers::initialize()
{
    IOPort8 masterCommand(MASTER_COMMAND_PORT);
    IOPort8 masterData(MASTER_DATA_PORT);
    IOPort8 slaveCommand(SLAVE_COMMAND_PORT);
    IOPort8 slaveData(SLAVE_DATA_PORT);

    // ICW1 starts the sequence; ICW2-ICW4 must follow on the data port in this order.
    masterCommand.write(ICW1_INITIALIZE_WITH_ICW4);
    slaveCommand.write(ICW1_INITIALIZE_WITH_ICW4);
    masterData.write(MASTER_VECTOR_BASE);
    slaveData.write(SLAVE_VECTOR_BASE);
    masterData.write(ICW3_MASTER_SLAVE_LINES);
    slaveData.write(ICW3_SLAVE_IDENTITY);
    masterData.write(ICW4_8086);
    slaveData.write(ICW4_8086);

    // After ICW4 the data port is the mask register.
    masterData.write(ALL_MASKED);
    slaveData.write(ALL_MASKED);
}

void InterruptControllers::allow(int line)
{
    // Read-modify-write of a mask register: no other allow() may come in between.
    IntLock lock;
    if (line < LINES_PER_CONTROLLER) {
        unmask(MASTER_DATA_PORT, line);
    } else {
        unmask(SLAVE_DATA_PORT, line - LINES_PER_CONTROLLER);
        unmask(MASTER_DATA_PORT, CASCADE_LINE);
    }
}
