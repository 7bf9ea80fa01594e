#ifndef INTERRUPTS_PIC_H
#define INTERRUPTS_PIC_H

#include "machine/IOPort8.h"
#include "platform/interrupts/InterruptControllers.h"
#include "platform/interrupts/unaskedVector.h"

// The PC's two cascaded 8259A interrupt controllers, as the gates see them: the end of an
// interrupt. Constructing one only records the four ports, mask (data) ports first, then the
// command ports; the numbers are those of the platform's start-up programming (vectors 32-47,
// everything masked), which also keeps the cascade line. ack() needs only the command ports;
// the masks are changed by the platform alone (InterruptControllers::allow).
//
// ack() ends the interrupt that is in service, and only one that is. An 8259A signals a
// request that vanished before the processor acknowledged it as its lowest-priority line (7 on
// the master, 15 on the slave) without setting that line's in-service bit. A non-specific EOI
// always clears the highest-priority in-service bit, so sent for such a spurious request it
// would end the service of some other interrupt, whose further requests the controller would
// then let through too early. Hence ack() reads the in-service registers first:
// - nothing in service on the master: a spurious line 7, nothing to end;
// - the highest-priority master bit is the cascade line 2: the interrupt came through the
//   slave. The master's cascade bit is always real, so the master gets its EOI; the slave gets
//   one first only if it has a line in service, and has none for a spurious line 15;
// - any other master line: the master's EOI.
// The gates run with interrupts off and end their interrupt before anything turns them on
// again, so during a dispatch only the current interrupt is in service and "the highest one in
// service" is the current one, or there is none for a spurious request.
class PIC
{
public:
    PIC()
        : masterMaskPort(InterruptControllers::MASTER_DATA_PORT),
          slaveMaskPort(InterruptControllers::SLAVE_DATA_PORT),
          masterCommandPort(InterruptControllers::MASTER_COMMAND_PORT),
          slaveCommandPort(InterruptControllers::SLAVE_COMMAND_PORT)
    {
    }

    // Whether line (0-15) is in service: the check that a gate ended its interrupt
    // (EndOfInterruptCheck). A slave line is in service on the slave and, through the
    // cascade line, on the master.
    bool inService(int line) const
    {
        if (line < LINES_PER_CONTROLLER) {
            return (inService(masterCommandPort) & (1 << line)) != 0;
        }
        return (inService(slaveCommandPort) & (1 << (line - LINES_PER_CONTROLLER))) != 0 ||
               (inService(masterCommandPort) & CASCADE_BIT) != 0;
    }

    void ack()
    {
        // Before the controllers are looked at: a gate that asked has done its part, whether
        // or not a line was in service (a spurious request).
        interrupt_unasked = UNASKED_NONE;
        // topic interrupt-controllers
        int masterInService = inService(masterCommandPort);
        if (masterInService == 0) {
            return;
        }
        // Fully nested mode: line 0 has the highest priority, so the lowest set bit wins.
        if ((masterInService & -masterInService) == CASCADE_BIT &&
            inService(slaveCommandPort) != 0) {
            slaveCommandPort.write(END_OF_INTERRUPT);
        }
        masterCommandPort.write(END_OF_INTERRUPT);
        // end of topic interrupt-controllers
    }

private:
    // OCW3: the next read of the command port returns the in-service register.
    static const unsigned int READ_IN_SERVICE = 0x0B;
    // OCW2: non-specific end of interrupt.
    static const unsigned int END_OF_INTERRUPT = 0x20;
    static const int CASCADE_BIT = 1 << InterruptControllers::CASCADE_LINE;
    static const int LINES_PER_CONTROLLER = 8;

    // The one read of a controller's in-service register.
    static int inService(const IOPort8& commandPort)
    {
        commandPort.write(READ_IN_SERVICE);
        return commandPort.read();
    }

    IOPort8 masterMaskPort;
    IOPort8 slaveMaskPort;
    IOPort8 masterCommandPort;
    IOPort8 slaveCommandPort;
};

#endif
