// The benchmark image: runs each measured operation many times between two readings of the
// time-stamp counter and reports on the debug console. Under QEMU's -icount shift=0 the
// counter advances by exactly one per executed instruction, so every figure is an instruction
// count, the same on every run. bench/bench.py boots the image and reads the report.
//
// Report lines: "result KEY INSTRUCTIONS OPERATIONS", the instructions being those of all
// operations together, the loop around them already taken off; "spread KEY N QUIET", the
// difference between the largest and the smallest of KEY's samples (0 when every sample
// agrees) and the sampling loop's own instructions per iteration.
#include "bench/kernel/EmptyGate.h"
#include "bench/kernel/FloorScreen.h"
#include "bench/kernel/InterruptSamples.h"
#include "bench/kernel/SamplingActivity.h"
#include "bench/kernel/TimeStampCounter.h"
#include "bench/kernel/benchEntry.h"
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "platform/text/DebugConsole.h"
#include "thread/ActivityScheduler.h"
#include "thread/Clock.h"

// The kernel's devices in the kernel's order: the way from the entry to main does the kernel's
// work, and only the benchmark's floor writers besides.
InterruptGuardian interruptGuardian;
Clock clock(250);
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;

namespace
{

// Vector 48 is free: no controller line and no exception arrives there.
const int EMPTY_VECTOR = 48;

FloorScreen<false> quietFloor;
FloorScreen<true> portFloor;

// Eighty printable characters: one full row per print.
const char ROW[] =
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs! 0";
static_assert(sizeof ROW == 81, "one row of text");
const int ROWS_WITHOUT_SCROLL = 24;
const int TEN_DIGITS = 1234567890;
const int NUMBERS_WITHOUT_SCROLL = 190;
const char BLUE_SCREEN_MESSAGE[] = "Benchmark of the blue screen";

const int STACK_SIZE = 4096;
alignas(16) unsigned char otherStack[STACK_SIZE];
InterruptSamples samples;
const int SAMPLES_WANTED_EACH = 16;
// Long enough that no measured tick ends a slice.
const int LONG_SLICE = 1 << 30;

typedef void (*Operation)();

// Opaque to the optimiser: neither inlined nor specialised for its callers, nor its callers
// for it. GCC says so in one attribute. clang has no such attribute; a function that is kept
// for an unseen user (used) cannot have its arguments or results assumed from the calls the
// optimiser sees, and noinline keeps its body out of them.
#if defined(__clang__)
#define OPAQUE __attribute__((used, noinline))
#else
#define OPAQUE __attribute__((noipa))
#endif

// The loop must not be specialised for one operation, so that every operation runs in the
// very loop that the empty operation calibrates.
OPAQUE unsigned int timeRepetitions(Operation operation, int repetitions)
{
    unsigned long long start = TimeStampCounter::read();
    for (int i = 0; i < repetitions; ++i) {
        operation();
    }
    unsigned long long end = TimeStampCounter::read();
    return static_cast<unsigned int>(end - start);
}

OPAQUE void nothing() {}

void report(const char* kind, const char* key, unsigned int first, unsigned int second)
{
    DebugConsole::write(kind);
    DebugConsole::write(" ");
    DebugConsole::write(key);
    DebugConsole::write(" ");
    DebugConsole::write(static_cast<int>(first));
    DebugConsole::write(" ");
    DebugConsole::write(static_cast<int>(second));
    DebugConsole::write("\n");
}

struct Case {
    const char* key;
    Operation prepare;
    Operation operation;
    int repetitions;
    int operationsPerRepetition;
};

void measure(const Case& measured)
{
    measured.prepare();
    unsigned int total = timeRepetitions(measured.operation, measured.repetitions);
    unsigned int loop = timeRepetitions(nothing, measured.repetitions);
    report("result", measured.key, total - loop,
           static_cast<unsigned int>(measured.repetitions * measured.operationsPerRepetition));
}

void screenHome()
{
    cga.setAttr(CgaAttr(CgaAttr::WHITE, CgaAttr::BLACK, false));
    cga.setCursor(0, 0);
}
void screenBottom()
{
    cga.setCursor(0, CgaScreen::ROWS - 1);
}
void quietHome()
{
    quietFloor.home();
}
void quietBottom()
{
    quietFloor.bottomRow();
}
void portHome()
{
    portFloor.home();
}
void portBottom()
{
    portFloor.bottomRow();
}

OPAQUE void printRow()
{
    out.print(ROW);
}
OPAQUE void printLineFeed()
{
    out.print("\n");
}
OPAQUE void printNumber()
{
    out.print(TEN_DIGITS, 10);
}
OPAQUE void showBlueScreen()
{
    cga.blueScreen(BLUE_SCREEN_MESSAGE);
}
OPAQUE void quietRow()
{
    quietFloor.write(ROW);
}
OPAQUE void quietLineFeed()
{
    quietFloor.write("\n");
}
OPAQUE void quietNumber()
{
    quietFloor.write(TEN_DIGITS);
}
OPAQUE void quietBlueScreen()
{
    quietFloor.blueScreen(BLUE_SCREEN_MESSAGE);
}
OPAQUE void portRow()
{
    portFloor.write(ROW);
}
OPAQUE void portLineFeed()
{
    portFloor.write("\n");
}
OPAQUE void portNumber()
{
    portFloor.write(TEN_DIGITS);
}
OPAQUE void portBlueScreen()
{
    portFloor.blueScreen(BLUE_SCREEN_MESSAGE);
}

// A software interrupt costs its int instruction besides the path from the entry stub to the
// iret; bench.py takes that one instruction off. Only for the empty gate: raised by int, the
// clock's vector would find nothing in service at the interrupt controller and take another
// path than a real tick, so ticks are sampled as they come.
OPAQUE void raiseEmptyVector()
{
    asm volatile("int %0" : : "i"(EMPTY_VECTOR) : "memory");
}

// Each case leaves the screen so that the next prepare() alone sets it up; from the home
// position none of the repetitions scrolls, from the bottom row each line feed does.
// Interrupts are off in main until the sampling, so no tick falls into a timed loop.
const Case CASES[] = {
    {"print_char", screenHome, printRow, ROWS_WITHOUT_SCROLL, 80},
    {"print_char_floor_noport", quietHome, quietRow, ROWS_WITHOUT_SCROLL, 80},
    {"print_char_floor", portHome, portRow, ROWS_WITHOUT_SCROLL, 80},
    {"newline", screenHome, printLineFeed, ROWS_WITHOUT_SCROLL, 1},
    {"newline_floor_noport", quietHome, quietLineFeed, ROWS_WITHOUT_SCROLL, 1},
    {"newline_floor", portHome, portLineFeed, ROWS_WITHOUT_SCROLL, 1},
    {"scroll", screenBottom, printLineFeed, 8, 1},
    {"scroll_floor_noport", quietBottom, quietLineFeed, 8, 1},
    {"scroll_floor", portBottom, portLineFeed, 8, 1},
    {"print_int", screenHome, printNumber, NUMBERS_WITHOUT_SCROLL, 1},
    {"print_int_floor_noport", quietHome, quietNumber, NUMBERS_WITHOUT_SCROLL, 1},
    {"print_int_floor", portHome, portNumber, NUMBERS_WITHOUT_SCROLL, 1},
    {"blue_screen", screenHome, showBlueScreen, 4, 1},
    {"blue_screen_floor_noport", quietHome, quietBlueScreen, 4, 1},
    {"blue_screen_floor", portHome, portBlueScreen, 4, 1},
    {"empty_interrupt_int", nothing, raiseEmptyVector, 64, 1},
};

// Reports the samples as the interrupts' own instructions: each sample less the quiet
// iteration of the loop.
void reportSamples(const char* key)
{
    unsigned int smallest = samples.gaps[0];
    unsigned int largest = samples.gaps[0];
    unsigned int sum = 0;
    for (unsigned int i = 0; i < samples.taken; ++i) {
        unsigned int gap = samples.gaps[i];
        smallest = gap < smallest ? gap : smallest;
        largest = gap > largest ? gap : largest;
        sum += gap - samples.quietGap;
    }
    report("result", key, sum, samples.taken);
    report("spread", key, largest - smallest, samples.quietGap);
}

void resetSamples()
{
    samples.taken = 0;
    samples.wanted = SAMPLES_WANTED_EACH;
}

} // namespace

int main()
{
    // First of all: everything before this reading belongs to the way from the entry to main.
    unsigned long long atMain = TimeStampCounter::read();
    unsigned long long atEntry =
        (static_cast<unsigned long long>(benchEntryTimeStamp[1]) << 32) | benchEntryTimeStamp[0];
    report("result", "entry_to_main",
           static_cast<unsigned int>(atMain - atEntry) - BENCH_ENTRY_TAIL, 1);

    // Constructed, and so registered, only now: the way from the entry to main is the
    // kernel's alone.
    static EmptyGate emptyGate(EMPTY_VECTOR);

    for (const Case& measured : CASES) {
        measure(measured);
    }

    // main becomes the running activity, so that each tick counts down its slice.
    SamplingActivity self(samples, LONG_SLICE);

    // Alone and with a long slice, every tick returns to main.
    resetSamples();
    self.body();
    reportSamples("timer_tick");

    // Two activities with one-tick slices: every tick switches to the other one. The first
    // switch starts the other activity, which begins its loop afresh and so records nothing.
    self.quantum(1);
    self.setQuantum(1);
    resetSamples();
    {
        SamplingActivity other(samples, 1, otherStack + STACK_SIZE);
        self.body();
        scheduler.setPreemptive(false);
        // Leaving the scope joins the other activity, which returns from its loop as soon as
        // it runs again and finishes.
    }
    reportSamples("timer_to_switch");

    DebugConsole::write("bench done\n");
    return 0;
}
