// Provokes one interrupt scenario, chosen by the boot command line after the image's name:
//   int N                 executes `int $N`, 0 <= N < 64
//   divide-error          divides by zero
//   invalid-opcode        executes ud2
//   protection-fault      loads a selector beyond the descriptor table into ds (error code)
//   page-fault ADDRESS    reads ADDRESS with paging on and the pages of ADDRESS and 0 left out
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
#include "platform/DebugConsole.h"
#include "platform/InterruptControllers.h"
#include "platform/multiboot.h"
#include "tests/interrupts/registerSnapshot.h"

CgaChannel cga;
PrintStream out(cga);

extern "C" {
extern void (*const interrupt_triggers[InterruptGuardian::VECTORS])();
extern unsigned int selector_to_load;
extern unsigned int touch_address;
void trigger_divide_error();
void trigger_invalid_opcode();
void trigger_load_ds();
void trigger_load_ss();
void trigger_touch();
void load_test_descriptor_table();
void enable_paging(unsigned int* directory);
void flush_translations();
void wait_for_interrupt();
}

namespace
{

const unsigned int KERNEL_DATA = 0x10;
// In the boot code's table of three descriptors, and in the test table's of four.
const unsigned int SELECTOR_BEYOND_TABLE = 0x40;
const unsigned int SELECTOR_NOT_PRESENT = 0x18;

// --- the command line ------------------------------------------------------------------------

bool sameWord(const char* word, const char* text)
{
    while (*text != '\0' && *word == *text) {
        ++word;
        ++text;
    }
    return *text == '\0' && (*word == ' ' || *word == '\0');
}

const char* nextWord(const char* text)
{
    while (*text != ' ' && *text != '\0') {
        ++text;
    }
    while (*text == ' ') {
        ++text;
    }
    return text;
}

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

// --- paging ----------------------------------------------------------------------------------

const unsigned int PRESENT = 1u << 0;
const unsigned int WRITABLE = 1u << 1;
const unsigned int LARGE_PAGE = 1u << 7;
const unsigned int LARGE_PAGE_SHIFT = 22;
const unsigned int PAGE_SHIFT = 12;
const int ENTRIES = 1024;

alignas(4096) unsigned int pageDirectory[ENTRIES];
// The first 4 MiB in 4 KiB pages, so that page 0 can be left out while the image stays mapped.
alignas(4096) unsigned int lowPageTable[ENTRIES];

// Identity-maps the 4 GiB, except page 0 and the page (or, above 4 MiB, the 4 MiB page) of
// absent.
void identityMapWithout(unsigned int absent)
{
    for (unsigned int page = 0; page < ENTRIES; ++page) {
        lowPageTable[page] = (page << PAGE_SHIFT) | WRITABLE | PRESENT;
    }
    lowPageTable[0] = 0;
    pageDirectory[0] = reinterpret_cast<unsigned int>(lowPageTable) | WRITABLE | PRESENT;
    for (unsigned int entry = 1; entry < ENTRIES; ++entry) {
        pageDirectory[entry] = (entry << LARGE_PAGE_SHIFT) | LARGE_PAGE | WRITABLE | PRESENT;
    }
    if ((absent >> LARGE_PAGE_SHIFT) == 0) {
        lowPageTable[absent >> PAGE_SHIFT] = 0;
    } else {
        pageDirectory[absent >> LARGE_PAGE_SHIFT] = 0;
    }
    enable_paging(pageDirectory);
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
    identityMapWithout(address);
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
        wait_for_interrupt();
        status.read();
        out.print("request ");
        out.print(request);
        out.println(" on line 7 served");
    }
    finish("parallel done");
}

// --- frames: gates that return ---------------------------------------------------------------

class CountingGate : public Gate
{
public:
    explicit CountingGate(int number) : Gate(number), calls(0) {}
    void handle() override { ++calls; }
    int calls;
};

// Repairs the selector whose load faulted, so the load succeeds when it is retried.
class SelectorRepairGate : public CountingGate
{
public:
    explicit SelectorRepairGate(int number) : CountingGate(number) {}
    void handle() override
    {
        CountingGate::handle();
        selector_to_load = KERNEL_DATA;
    }
};

// Maps the faulting address's 4 MiB page, so the access succeeds when it is retried.
class DemandMappingGate : public CountingGate
{
public:
    DemandMappingGate() : CountingGate(14) {}
    void handle() override
    {
        CountingGate::handle();
        unsigned int address = reinterpret_cast<unsigned int>(CPU::getCR2());
        unsigned int entry = address >> LARGE_PAGE_SHIFT;
        pageDirectory[entry] = (entry << LARGE_PAGE_SHIFT) | LARGE_PAGE | WRITABLE | PRESENT;
        flush_translations();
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

// Serves every vector without an error code: they are raised one at a time.
CountingGate softwareGate(-1);
SelectorRepairGate segmentNotPresentGate(11);
SelectorRepairGate stackFaultGate(12);
SelectorRepairGate protectionGate(13);
DemandMappingGate demandMappingGate;

// `int n` pushes no error code, not even for a vector whose exception has one: those vectors
// are checked with the real exception instead, raised so that their gates can repair the
// cause and return.
void frames()
{
    int wrong = 0;
    for (int vector = 0; vector < InterruptGuardian::VECTORS; ++vector) {
        if (!hasErrorCode(vector)) {
            InterruptGuardian::registerGate(&softwareGate, vector);
            char name[] = "int 00";
            name[4] = static_cast<char>('0' + vector / 10);
            name[5] = static_cast<char>('0' + vector % 10);
            wrong += checkFrame(name, interrupt_triggers[vector], softwareGate) ? 0 : 1;
        }
    }

    load_test_descriptor_table();
    InterruptGuardian::registerGate(&segmentNotPresentGate, 11);
    InterruptGuardian::registerGate(&stackFaultGate, 12);
    InterruptGuardian::registerGate(&protectionGate, 13);
    InterruptGuardian::registerGate(&demandMappingGate, 14);

    selector_to_load = SELECTOR_NOT_PRESENT;
    wrong += checkFrame("segment not present (11)", trigger_load_ds, segmentNotPresentGate) ? 0 : 1;
    selector_to_load = SELECTOR_NOT_PRESENT;
    wrong += checkFrame("stack fault (12)", trigger_load_ss, stackFaultGate) ? 0 : 1;
    selector_to_load = SELECTOR_BEYOND_TABLE;
    wrong += checkFrame("general protection (13)", trigger_load_ds, protectionGate) ? 0 : 1;
    const unsigned int unmapped = 0x12345678;
    identityMapWithout(unmapped);
    touch_address = unmapped;
    wrong += checkFrame("page fault (14)", trigger_touch, demandMappingGate) ? 0 : 1;

    out.print("frames checked, wrong: ");
    out.print(wrong);
    out.println();
    finish(wrong == 0 ? "frames ok" : "frames WRONG");
}

} // namespace

int main()
{
    const char* scenario = nextWord(bootCommandLine());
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
