// The serial port on the fake machine: the line format a real PC's receiver expects, the
// missing port found at set-up, a port drained before it is set up again, a port that never
// takes a byte given up at once, and what each of them says of the text given to it.
#include "platform/text/SerialConsole.h"

#include "tests/host/fake/FakeMachineTest.h"

#include <algorithm>
#include <vector>

namespace
{

const unsigned int COM1 = 0x3F8;
const unsigned int LINE_STATUS = COM1 + 5;
const unsigned int SCRATCH = COM1 + 7;
const unsigned int TRANSMITTER_EMPTY = 0x20;
const unsigned int TRANSMITTER_IDLE = 0x40;
// What a bounded wait may cost in all, in reads of the line status: a few milliseconds.
const size_t WAIT_LIMIT = 5000;

using SerialConsoleTest = FakeMachineTest;

std::vector<fake::PortAccess> writesOnly()
{
    std::vector<fake::PortAccess> writes;
    for (const fake::PortAccess& access : fake::portLog()) {
        if (access.isWrite && access.port != SCRATCH) {
            writes.push_back(access);
        }
    }
    return writes;
}

size_t reads(unsigned int port)
{
    size_t count = 0;
    for (const fake::PortAccess& access : fake::portLog()) {
        count += !access.isWrite && access.port == port;
    }
    return count;
}

TEST_F(SerialConsoleTest, SetsUp115200BaudEightBitsNoParityOneStopBitThenSendsEachByteWhenReady)
{
    fake::setPortKeepsWrites(SCRATCH);
    fake::setPortValue(LINE_STATUS, TRANSMITTER_EMPTY);
    SerialConsole::initialize();
    const std::vector<fake::PortAccess> setUp = {
        {true, COM1 + 1, 0x00}, // no interrupts
        {true, COM1 + 3, 0x80}, // divisor latch open
        {true, COM1 + 0, 0x01}, // divisor 1: 115200 baud from the 1.8432 MHz clock
        {true, COM1 + 1, 0x00},
        {true, COM1 + 3, 0x03}, // latch closed: 8 data bits, no parity, 1 stop bit
        {true, COM1 + 2, 0x07}, // FIFOs on and cleared
        {true, COM1 + 4, 0x03}, // data terminal ready, request to send
    };
    EXPECT_EQ(writesOnly(), setUp);

    fake::clearPortLog();
    SerialConsole::write("OK");
    const std::vector<fake::PortAccess> sent = {
        {false, LINE_STATUS, TRANSMITTER_EMPTY},
        {true, COM1, 'O'},
        {false, LINE_STATUS, TRANSMITTER_EMPTY},
        {true, COM1, 'K'},
    };
    EXPECT_EQ(fake::portLog(), sent);
}

TEST_F(SerialConsoleTest, ASetUpAgainWaitsUntilTheLastByteHasLeftThePort)
{
    fake::setPortKeepsWrites(SCRATCH);
    fake::setPortValue(LINE_STATUS, TRANSMITTER_EMPTY | TRANSMITTER_IDLE);
    SerialConsole::initialize();
    const std::vector<fake::PortAccess>& log = fake::portLog();
    auto firstSetUpWrite = std::find_if(log.begin(), log.end(), [](const fake::PortAccess& access) {
        return access.isWrite && access.port != SCRATCH;
    });
    auto drained = std::find_if(log.begin(), firstSetUpWrite, [](const fake::PortAccess& access) {
        return !access.isWrite && access.port == LINE_STATUS &&
               (access.value & TRANSMITTER_IDLE) != 0;
    });
    EXPECT_NE(drained, firstSetUpWrite) << "the line status was not read before the set-up";
}

TEST_F(SerialConsoleTest, AMissingPortIsFoundAtSetUpAndNeverWaitedFor)
{
    // Nothing answers at COM1: every read gives 0xFF, the scratch register keeps nothing.
    fake::setPortValue(SCRATCH, 0xFF);
    fake::setPortValue(LINE_STATUS, 0xFF);
    SerialConsole::initialize();
    EXPECT_EQ(writesOnly(), std::vector<fake::PortAccess>());
    EXPECT_EQ(SerialConsole::state(), SerialConsole::MISSING);
    fake::clearPortLog();
    SerialConsole::write("lost");
    EXPECT_EQ(fake::portLog(), std::vector<fake::PortAccess>());
}

TEST_F(SerialConsoleTest, APortWhoseLineStatusReadsAllOnesIsMissingWhateverItsScratchKeeps)
{
    fake::setPortKeepsWrites(SCRATCH);
    fake::setPortValue(LINE_STATUS, 0xFF);
    SerialConsole::initialize();
    EXPECT_EQ(SerialConsole::state(), SerialConsole::MISSING);
    EXPECT_EQ(writesOnly(), std::vector<fake::PortAccess>());
}

TEST_F(SerialConsoleTest, APortThatStaysBusyIsFoundAtSetUpAndGivenUpAfterOneBoundedWait)
{
    fake::setPortKeepsWrites(SCRATCH);
    fake::setPortValue(LINE_STATUS, 0);
    SerialConsole::initialize();
    EXPECT_EQ(SerialConsole::state(), SerialConsole::STUCK);
    SerialConsole::write("a whole crash report");
    SerialConsole::writeHex(0x12345678);
    EXPECT_GT(reads(LINE_STATUS), 0u);
    EXPECT_LE(reads(LINE_STATUS), WAIT_LIMIT);
    EXPECT_EQ(writesOnly().size(), 7u) << "the set-up's writes, and no byte";
}

TEST_F(SerialConsoleTest, APortThatStopsTakingBytesIsStuckFromThen)
{
    fake::setPortKeepsWrites(SCRATCH);
    fake::setPortValue(LINE_STATUS, TRANSMITTER_EMPTY);
    SerialConsole::initialize();
    SerialConsole::write("sent");
    EXPECT_EQ(SerialConsole::state(), SerialConsole::SENDING);
    fake::setPortValue(LINE_STATUS, 0);
    SerialConsole::write("lost");
    EXPECT_EQ(SerialConsole::state(), SerialConsole::STUCK);
    // A set-up again finds it working once it takes bytes again.
    fake::setPortValue(LINE_STATUS, TRANSMITTER_EMPTY | TRANSMITTER_IDLE);
    SerialConsole::initialize();
    EXPECT_EQ(SerialConsole::state(), SerialConsole::SENDING);
}

} // namespace
