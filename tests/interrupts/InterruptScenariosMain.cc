// Provokes one interrupt scenario, named on the boot command line after "scenario=" (QEMU:
// -append "scenario=page-fault 0x12345678"):
//   int N                 executes `int $N`, 0 <= N < 64
//   divide-error          divides by zero
//   invalid-opcode        executes ud2
//   protection-fault      loads a selector beyond the descriptor table into ds (error code)
//   page-fault ADDRESS    reads ADDRESS, which the start-up's page map leaves out
//   spurious              spurious requests (int $39) between and inside printed lines
//   parallel              real line-7 requests from the parallel port, twice
//   frames                every vector's way in and out, with gates that return
// A scenario that survives returns from main; its last words are on the debug console.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/Gate.h"
#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"
#include "machine/IOPort8.h"
#include "platform/boot/multiboot.h"
#include "platform/boot/segments.h"
#include "platform/interrupts/InterruptControllers.h"
#include "platform/memory/Paging.h"
#include "platform/text/DebugConsole.h"
#include "tests/interrupts/registerSnapshot.h"
#include "tests/interrupts/scenarioSupport.h"
#include "tests/scenarios/commandLine.h"

CgaChannel cga;
PrintStream out(cga);

static_assert(sizeof interrupt_triggers / sizeof interrupt_triggers[0] ==
                  InterruptGuardian::VECTORS,
              "a trigger for every vector");

namespace
{

// After the boot code's table (platform/boot/segments.h): a data segment that is not present, and
// four flat data segments like the kernel's, one for each of ds, es, fs and gs, so that a way out
// that restores one segment register from another's place shows.
const unsigned int SELECTOR_NOT_PRESENT = GDT_ENTRIES * 8;
const unsigned int FRAME_DS = SELECTOR_NOT_PRESENT + 0x08;
const unsigned int FRAME_ES = SELECTOR_NOT_PRESENT + 0x10;
const unsigned int FRAME_FS = SELECTOR_NOT_PRESENT + 0x18;
const unsigned int FRAME_GS = SELECTOR_NOT_PRESENT + 0x20;
// Beyond the test table.
const unsigned int SELECTOR_BEYOND_TABLE = FRAME_GS + 0x08;

// --- the command line ------------------------------------------------------------------------

// Decimal, or hexadecimal after 0x.
unsigned int number(const char* word)
{
    unsigned int base = 10;
    if (word[0] == '0' && word[1] == 'x') {
        base = 16;
        word += 2;
    }
    unsigned int value = 0;
    for (;; ++word) {
        unsigned int digit;
        if (*word >= '0' && *word <= '9') {
            digit = *word - '0';
        } else if (*word >= 'a' && *word <= 'f') {
            digit = *word - 'a' + 10;
        } else if (*word >= 'A' && *word <= 'F') {
            digit = *word - 'A' + 10;
        } else {
            return value;
        }
        value = value * base + digit;
    }
}

// --- scenarios -------------------------------------------------------------------------------

void finish(const char* verdict)
{
    DebugConsole::write(verdict);
    DebugConsole::write("\n");
}

void raiseInterrupt(int vector)
{
    out.print("int ");
    out.print(vector);
    out.println();
    interrupt_triggers[vector]();
    finish("returned");
}

void pageFault(unsigned int address)
{
    touch_address = address;
    trigger_touch();
    finish("returned");
}

void protectionFault()
{
    selector_to_load = SELECTOR_BEYOND_TABLE;
    trigger_load_ds();
    finish("returned");
}

// Line n reads "line n: spurious requests change nothing.", with a spurious request after
// "line n: " and another after "change ".
void spurious()
{
    void (*const spuriousRequest)() = interrupt_triggers[39];
    for (int line = 1; line <= 3; ++line) {
        out.print("line ");
        out.print(line);
        out.print(": ");
        spuriousRequest();
        out.print("spurious requests change ");
        spuriousRequest();
        out.println("nothing.");
    }
    for (int request = 0; request < 10000; ++request) {
        spuriousRequest();
    }
    out.println("after 10000 more: still here.");
    finish("spurious done");
}

// The parallel port's interrupt is line 7 on the master. Its control port: bit 0 strobe,
// bit 2 not-initialise, bit 3 select, bit 4 interrupt enable. The port raises its line when
// the strobe falls with interrupts enabled, and lowers it when its status port is read.
void parallelRequests()
{
    const unsigned int CONTROL_READY = 0x0C;
    const unsigned int INTERRUPT_ENABLE = 0x10;
    const unsigned int STROBE = 0x01;
    IOPort8 status(0x379);
    IOPort8 control(0x37A);
    InterruptControllers::allow(7);
    for (int request = 1; request <= 2; ++request) {
        control.write(CONTROL_READY | INTERRUPT_ENABLE | STROBE);
        control.write(CONTROL_READY | INTERRUPT_ENABLE);
        // Returns only once the request has reached a gate: the second one only if the first
        // one's end of interrupt reopened line 7.
        waitForInterrupt();
        status.read();
        out.print("request ");
        out.print(request);
        out.println(" on line 7 served");
    }
    finish("parallel done");
}

// --- frames: gates that return ---------------------------------------------------------------

// Registers itself under its number, like every gate. Not explicit: the frames scenario lists
// its gates by number.
class CountingGate : public Gate
{
public:
    CountingGate(int number) : Gate(number), calls(0)
    {
        InterruptGuardian::registerGate(this, number);
    }
    void handle() override { ++calls; }
    int calls;
};

// Repairs the selector whose load faulted, so the load of the repaired one succeeds when it is
// retried.
class SelectorRepairGate : public CountingGate
{
public:
    SelectorRepairGate(int number, unsigned int repaired) : CountingGate(number), repaired(repaired)
    {
    }
    void handle() override
    {
        CountingGate::handle();
        selector_to_load = repaired;
    }

private:
    unsigned int repaired;
};

// Maps the faulting address's page, so the access succeeds when it is retried.
class DemandMappingGate : public CountingGate
{
public:
    DemandMappingGate() : CountingGate(14) {}
    void handle() override
    {
        CountingGate::handle();
        Paging::map(reinterpret_cast<unsigned int>(CPU::getCR2()), false);
    }
};

// Runs trigger with known register contents and reports on the debug console what differs
// afterwards, and whether gate ran exactly once. False if anything is wrong.
bool checkFrame(const char* name, void (*trigger)(), CountingGate& gate)
{
    // eax to ebp as trigger finds them, set one by one: an initialised copy would be a memcpy
    // call at -O0. run_with_registers records the rest.
    RegisterSnapshot before;
    before.eax = 0xA0000001;
    before.ecx = 0xC0000003;
    before.edx = 0xD0000004;
    before.ebx = 0xB0000002;
    before.esi = 0x50000005;
    before.edi = 0xD1000006;
    before.ebp = 0xB9000007;
    before.ds = FRAME_DS;
    before.es = FRAME_ES;
    before.fs = FRAME_FS;
    before.gs = FRAME_GS;
    RegisterSnapshot after;
    int callsBefore = gate.calls;
    run_with_registers(trigger, &before, &after);

    const unsigned int* expected = &before.eax;
    const unsigned int* found = &after.eax;
    static const char* const names[] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp",
                                        "esp", "ds",  "es",  "fs",  "gs",  "ss",  "eflags"};
    bool good = gate.calls == callsBefore + 1;
    DebugConsole::write(name);
    if (!good) {
        DebugConsole::write(": gate calls ");
        DebugConsole::write(gate.calls - callsBefore);
    }
    for (unsigned int index = 0; index < sizeof(names) / sizeof(names[0]); ++index) {
        if (expected[index] != found[index]) {
            DebugConsole::write(": ");
            DebugConsole::write(names[index]);
            DebugConsole::write(" changed by ");
            DebugConsole::write(static_cast<int>(found[index] - expected[index]));
            good = false;
        }
    }
    DebugConsole::write(good ? ": ok\n" : "\n");
    return good;
}

bool hasErrorCode(int vector)
{
    static const int withErrorCode[] = {8, 10, 11, 12, 13, 14, 17, 21, 29, 30};
    for (int listed : withErrorCode) {
        if (listed == vector) {
            return true;
        }
    }
    return false;
}

// `int n` pushes no error code, not even for a vector whose exception has one: those vectors
// are checked with the real exception instead, raised so that their gates can repair the
// cause and return. The gates exist only in this scenario: constructed here, they take their
// vectors from the panic gate only now.
void frames()
{
    load_test_descriptor_table();
    // A gate of its own at every vector, so that an entry stub that passes another vector's
    // number reaches another gate than the one counted.
    static CountingGate vectorGates[InterruptGuardian::VECTORS] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    int wrong = 0;
    for (int vector = 0; vector < InterruptGuardian::VECTORS; ++vector) {
        if (!hasErrorCode(vector)) {
            char name[] = "int 00";
            name[4] = static_cast<char>('0' + vector / 10);
            name[5] = static_cast<char>('0' + vector % 10);
            wrong += checkFrame(name, interrupt_triggers[vector], vectorGates[vector]) ? 0 : 1;
        }
    }

    // The loads in ds repair to the selector the run put there, the load in ss to the one ss
    // holds.
    static SelectorRepairGate segmentNotPresentGate(11, FRAME_DS);
    static SelectorRepairGate stackFaultGate(12, KERNEL_DATA);
    static SelectorRepairGate protectionGate(13, FRAME_DS);
    static DemandMappingGate demandMappingGate;

    selector_to_load = SELECTOR_NOT_PRESENT;
    wrong += checkFrame("segment not present (11)", trigger_load_ds, segmentNotPresentGate) ? 0 : 1;
    selector_to_load = SELECTOR_NOT_PRESENT;
    wrong += checkFrame("stack fault (12)", trigger_load_ss, stackFaultGate) ? 0 : 1;
    selector_to_load = SELECTOR_BEYOND_TABLE;
    wrong += checkFrame("general protection (13)", trigger_load_ds, protectionGate) ? 0 : 1;
    touch_address = 0x12345678;
    wrong += checkFrame("page fault (14)", trigger_touch, demandMappingGate) ? 0 : 1;

    out.print("frames checked, wrong: ");
    out.print(wrong);
    out.println();
    finish(wrong == 0 ? "frames ok" : "frames WRONG");
}

} // namespace

int main()
{
    const char* scenario = scenarioText(bootCommandLine());
    const char* argument = nextWord(scenario);
    if (sameWord(scenario, "int")) {
        raiseInterrupt(static_cast<int>(number(argument)));
    } else if (sameWord(scenario, "divide-error")) {
        trigger_divide_error();
    } else if (sameWord(scenario, "invalid-opcode")) {
        trigger_invalid_opcode();
    } else if (sameWord(scenario, "protection-fault")) {
        protectionFault();
    } else if (sameWord(scenario, "page-fault")) {
        pageFault(number(argument));
    } else if (sameWord(scenario, "spurious")) {
        spurious();
    } else if (sameWord(scenario, "parallel")) {
        parallelRequests();
    } else if (sameWord(scenario, "frames")) {
        frames();
    } else {
        out.println("unknown scenario");
        finish("unknown scenario");
    }
    return 0;
}
