#include "tests/host/fake/FakeMachine.h"

#include "interrupts/BlockingCheck.h"
#include "interrupts/EndOfInterruptCheck.h"
#include "machine/primitives.h"
#include "platform/boot/kernelCheck.h"
#include "platform/boot/notWrittenYet.h"
#include "platform/interrupts/unaskedVector.h"
#include "thread/StallReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>

namespace
{

const unsigned long PAGE_BYTES = 4096;
const unsigned long TEXT_MEMORY = 0xB8000;
const unsigned long SCREEN_BYTES = 4000;
const unsigned long CANARY_BYTES = PAGE_BYTES - SCREEN_BYTES;

const unsigned int CRT_INDEX_PORT = 0x3D4;
const unsigned int CRT_DATA_PORT = 0x3D5;
const unsigned int CURSOR_HIGH = 14;
const unsigned int CURSOR_LOW = 15;
const int CRT_REGISTERS = 256;
const int PORTS = 65536;
const unsigned int UNSET_PORT_VALUE = 0xFF;

struct Machine {
    std::vector<fake::PortAccess> log;
    unsigned char crt[CRT_REGISTERS];
    unsigned int selectedRegister;
    unsigned char portValue[PORTS];
    bool portKeepsWrites[PORTS];
    bool interruptsOn;
    int enables;
    int halts;
    std::vector<void (*)()> pendingInterrupts;
    // Pending from the next int_enable on.
    std::vector<void (*)()> laterInterrupts;
    int interruptsTaken;
    void* cr2;
};

unsigned char canaryByte(unsigned long offset)
{
    return static_cast<unsigned char>(0xA5 ^ offset);
}

unsigned char* mapTextMemory()
{
    // Three pages: an inaccessible one on either side of the one that holds the screen.
    void* wanted = reinterpret_cast<void*>(TEXT_MEMORY - PAGE_BYTES);
    void* mapped = mmap(wanted, 3 * PAGE_BYTES, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != wanted) {
        std::fprintf(stderr, "fake machine: cannot map text memory at 0xB8000\n");
        std::abort();
    }
    unsigned char* text = static_cast<unsigned char*>(mapped) + PAGE_BYTES;
    if (mprotect(text, PAGE_BYTES, PROT_READ | PROT_WRITE) != 0) {
        std::fprintf(stderr, "fake machine: cannot make text memory writable\n");
        std::abort();
    }
    return text;
}

unsigned char* text()
{
    static unsigned char* const mapping = mapTextMemory();
    return mapping;
}

Machine& state();

// The processor takes pending requests one after another as soon as interrupts are on: each
// gate runs with interrupts off, as behind an interrupt gate, and they are on again after it.
void takePendingInterrupts()
{
    Machine& machine = state();
    while (machine.interruptsOn && !machine.pendingInterrupts.empty()) {
        void (*gate)() = machine.pendingInterrupts.front();
        machine.pendingInterrupts.erase(machine.pendingInterrupts.begin());
        ++machine.interruptsTaken;
        machine.interruptsOn = false;
        gate();
        machine.interruptsOn = true;
    }
}

void resetMachine(Machine& machine)
{
    machine.log.clear();
    std::memset(machine.crt, 0, sizeof machine.crt);
    machine.selectedRegister = 0;
    std::memset(machine.portValue, UNSET_PORT_VALUE, sizeof machine.portValue);
    std::memset(machine.portKeepsWrites, 0, sizeof machine.portKeepsWrites);
    machine.interruptsOn = false;
    machine.enables = 0;
    machine.halts = 0;
    machine.pendingInterrupts.clear();
    machine.laterInterrupts.clear();
    machine.interruptsTaken = 0;
    machine.cr2 = nullptr;
    unsigned char* screen = text();
    std::memset(screen, 0, SCREEN_BYTES);
    for (unsigned long i = 0; i < CANARY_BYTES; ++i) {
        screen[SCREEN_BYTES + i] = canaryByte(i);
    }
}

// Built on first use, so that static constructors of other units may already use the
// primitives.
Machine& state()
{
    static Machine machine;
    static const bool initialised = (resetMachine(machine), true);
    (void)initialised;
    return machine;
}

// Maps text memory before main, so the mapping exists before any test constructs a screen.
// This unit is always linked: it defines the primitives.
const bool mappedBeforeMain = (state(), true);

} // namespace

namespace fake
{

void reset()
{
    resetMachine(state());
}

const std::vector<PortAccess>& portLog()
{
    return state().log;
}

void clearPortLog()
{
    state().log.clear();
}

bool interruptsEnabled()
{
    return state().interruptsOn;
}

void setInterruptsEnabled(bool enabled)
{
    state().interruptsOn = enabled;
}

unsigned int crtRegister(int index)
{
    return state().crt[index & (CRT_REGISTERS - 1)];
}

void setCrtRegister(int index, unsigned int value)
{
    state().crt[index & (CRT_REGISTERS - 1)] = static_cast<unsigned char>(value);
}

void setPortValue(unsigned int port, unsigned int value)
{
    state().portValue[port & (PORTS - 1)] = static_cast<unsigned char>(value);
}

void setPortKeepsWrites(unsigned int port)
{
    state().portKeepsWrites[port & (PORTS - 1)] = true;
}

int haltCount()
{
    return state().halts;
}

void setCR2(void* address)
{
    state().cr2 = address;
}

unsigned char* textMemory()
{
    return text();
}

int enableCount()
{
    return state().enables;
}

void raiseInterrupt(void (*gate)())
{
    state().pendingInterrupts.push_back(gate);
    if (state().interruptsOn) {
        takePendingInterrupts();
    }
}

void raiseInterruptAtNextEnable(void (*gate)())
{
    state().laterInterrupts.push_back(gate);
}

int interruptsTaken()
{
    return state().interruptsTaken;
}

bool canaryIntact()
{
    const unsigned char* screen = text();
    for (unsigned long i = 0; i < CANARY_BYTES; ++i) {
        if (screen[SCREEN_BYTES + i] != canaryByte(i)) {
            return false;
        }
    }
    return true;
}

unsigned int cursorPosition()
{
    return (crtRegister(CURSOR_HIGH) << 8) | crtRegister(CURSOR_LOW);
}

std::string screenRow(int row)
{
    std::string characters(80, ' ');
    for (int column = 0; column < 80; ++column) {
        characters[column] = static_cast<char>(text()[2 * (row * 80 + column)]);
    }
    return characters;
}

std::vector<std::string> screenRows()
{
    std::vector<std::string> rows;
    for (int row = 0; row < 25; ++row) {
        rows.push_back(screenRow(row));
    }
    return rows;
}

unsigned int cellAttribute(int column, int row)
{
    return text()[2 * (row * 80 + column) + 1];
}

} // namespace fake

extern "C" {

void outb(unsigned int port, unsigned int value)
{
    Machine& machine = state();
    machine.log.push_back({true, port, value});
    // The controller's index register is as wide as the byte that reaches the port.
    if (port == CRT_INDEX_PORT) {
        machine.selectedRegister = value & 0xFF;
    } else if (port == CRT_DATA_PORT) {
        machine.crt[machine.selectedRegister] = static_cast<unsigned char>(value);
    } else if (machine.portKeepsWrites[port & (PORTS - 1)]) {
        machine.portValue[port & (PORTS - 1)] = static_cast<unsigned char>(value);
    }
}

int inb(unsigned int port)
{
    Machine& machine = state();
    unsigned int value = port == CRT_DATA_PORT ? machine.crt[machine.selectedRegister]
                                               : machine.portValue[port & (PORTS - 1)];
    machine.log.push_back({false, port, value});
    return static_cast<int>(value);
}

void int_enable()
{
    Machine& machine = state();
    machine.interruptsOn = true;
    ++machine.enables;
    machine.pendingInterrupts.insert(machine.pendingInterrupts.end(),
                                     machine.laterInterrupts.begin(),
                                     machine.laterInterrupts.end());
    machine.laterInterrupts.clear();
    takePendingInterrupts();
}

int int_disable()
{
    Machine& machine = state();
    int wasEnabled = machine.interruptsOn ? 1 : 0;
    machine.interruptsOn = false;
    return wasEnabled;
}

void cpu_halt()
{
    // The real halt turns interrupts off first; the fake then returns to its caller.
    state().interruptsOn = false;
    ++state().halts;
}

void* get_cr2()
{
    return state().cr2;
}
}

// A failed kernel check ends the test program with the reason, as the kernel ends on the blue
// screen with it: death tests look for the reason on the error output.
void kernelCheckFailed(const char* reason, const char*, unsigned int)
{
    std::fprintf(stderr, "kernel check failed: %s\n", reason);
    std::abort();
}

// No host test runs on the kernel's boot stack, main's flow in the images.
bool runsOnBootStack()
{
    return false;
}

// A handout's stub: the test that ran into it fails with the topic, and the others run on.
void notWrittenYet(const char* topic)
{
    throw std::logic_error(std::string("not written yet: ") + topic);
}

// The fake machine has no interrupt entry code whose frames a gate could run above: a flow
// that blocks never runs in a gate here.
void BlockingCheck::refuseInGate() {}

int BlockingCheck::runningGateVector()
{
    return -1;
}

// The entry code's word (interruptEntry.S), which the fake machine has not.
volatile int interrupt_unasked = UNASKED_NONE;

// The check reads the emulated controllers, which these tests drive by their port log: the
// guardian's tests see only the dispatch.
void EndOfInterruptCheck::afterGate() {}

// The scheduler's tests count ticks, not what a stalled kernel says on the machine's screen.
void StallReport::report() {}
