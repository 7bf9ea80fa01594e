#ifndef TESTS_HOST_FAKE_FAKEMACHINE_H
#define TESTS_HOST_FAKE_FAKEMACHINE_H

// A fake machine for the host tests: link-time substitutes for the six machine primitives,
// whose state the tests set and inspect through these functions.
//
// Ports: 0x3D4 selects a register of an emulated CRT controller and 0x3D5 writes or reads the
// selected one. Writes to other ports change nothing; reads of them return a value set per
// port (0xFF unless set). Every port access is logged; a write logs the value exactly as it
// was handed to outb, a read the byte it returned. cpu_halt counts, turns interrupts off and
// returns. Interrupts come only from the test: raiseInterrupt() makes a request pending, and
// the fake processor takes it (calls the function given, standing for the gate) as soon as
// interrupts are on, at once or at the next int_enable. A failed kernel check
// (platform/boot/kernelCheck.h) ends the test program with its reason on the error output.
//
// Text memory is a real read-write page at its real address 0xB8000, between two
// inaccessible pages, so that a stray access crashes the test. The 96 bytes behind the 4000
// bytes of the screen hold a canary that no screen operation may change.

#include <ostream>
#include <string>
#include <vector>

namespace fake
{

struct PortAccess {
    bool isWrite;
    unsigned int port;
    unsigned int value;
};

// Tests compare whole logs: a vector of accesses against the expected one.
inline bool operator==(const PortAccess& a, const PortAccess& b)
{
    return a.isWrite == b.isWrite && a.port == b.port && a.value == b.value;
}

// How GoogleTest shows an access in a failed comparison: "out 0x3d4 0xf", "in 0x3d5 0xcf".
inline void PrintTo(const PortAccess& access, std::ostream* stream)
{
    *stream << (access.isWrite ? "out " : "in ") << std::hex << std::showbase << access.port << " "
            << access.value << std::dec << std::noshowbase;
}

// Empty log, interrupts off, CRT registers 0, halt count 0, cr2 null; also zeroes the screen
// and re-arms the canary.
void reset();
const std::vector<PortAccess>& portLog();
void clearPortLog();
bool interruptsEnabled();
void setInterruptsEnabled(bool enabled);
// CRT controller register contents, 0-255.
unsigned int crtRegister(int index);
void setCrtRegister(int index, unsigned int value);
// What inb returns for ports other than 0x3D5; only the low byte is returned.
void setPortValue(unsigned int port, unsigned int value);
// From now on inb of port returns what was last written to it, as a register that holds a byte
// does (a serial port's scratch register, say).
void setPortKeepsWrites(unsigned int port);
int haltCount();
void setCR2(void* address);
// 0xB8000 as bytes.
unsigned char* textMemory();

// Number of int_enable calls since reset.
int enableCount();
// An interrupt request: gate runs, with interrupts off, once interrupts are on. Requests are
// taken in the order raised; reset() drops those not yet taken.
void raiseInterrupt(void (*gate)());
// A request that becomes pending at the next int_enable, not at once: one that comes only
// after the flow has gone on with interrupts off for a while (a sleeper that blocked again
// after a wake-up, say), where raiseInterrupt's would all be taken at the first int_enable.
void raiseInterruptAtNextEnable(void (*gate)());
// Number of requests taken since reset.
int interruptsTaken();
// True while the 96 bytes behind the screen are unchanged.
bool canaryIntact();

// The cursor as the CRT controller holds it: (register 14 << 8) | register 15.
unsigned int cursorPosition();
// The character bytes of one screen row as 80 characters.
std::string screenRow(int row);
// All 25 rows.
std::vector<std::string> screenRows();
unsigned int cellAttribute(int column, int row);

} // namespace fake

#endif
