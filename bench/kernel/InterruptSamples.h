#ifndef BENCH_KERNEL_INTERRUPTSAMPLES_H
#define BENCH_KERNEL_INTERRUPTSAMPLES_H

// What sampleInterrupts (benchSupport.S) records: the counter differences between successive
// readings of its loop that an interrupt fell between. Shared by every activity that samples,
// so that a switch from one to the other shows up as one such difference. The offsets are
// the assembly's view of the structure; the C++ side checks them.
#define SAMPLES_LAST 0
#define SAMPLES_QUIET_GAP 4
#define SAMPLES_TAKEN 8
#define SAMPLES_WANTED 12
#define SAMPLES_GAPS 16
#define SAMPLES_CAPACITY 32

// A difference above this took an interrupt; one iteration without takes about a dozen.
#define SAMPLES_GAP_THRESHOLD 48

#ifndef __ASSEMBLER__

struct InterruptSamples {
    // Low half of the counter at the latest reading.
    unsigned int last;
    // The difference of the latest iteration that took no interrupt: the loop's own cost.
    unsigned int quietGap;
    unsigned int taken;
    // sampleInterrupts returns once taken has reached this, at most SAMPLES_CAPACITY.
    unsigned int wanted;
    unsigned int gaps[SAMPLES_CAPACITY];
};

static_assert(__builtin_offsetof(InterruptSamples, last) == SAMPLES_LAST, "assembly layout");
static_assert(__builtin_offsetof(InterruptSamples, quietGap) == SAMPLES_QUIET_GAP,
              "assembly layout");
static_assert(__builtin_offsetof(InterruptSamples, taken) == SAMPLES_TAKEN, "assembly layout");
static_assert(__builtin_offsetof(InterruptSamples, wanted) == SAMPLES_WANTED, "assembly layout");
static_assert(__builtin_offsetof(InterruptSamples, gaps) == SAMPLES_GAPS, "assembly layout");

// Samples until samples->taken reaches samples->wanted; returns with interrupts off. Interrupts
// are let in at exactly one point of the loop, so every interrupt finds the same instructions
// before and after it.
extern "C" void sampleInterrupts(InterruptSamples* samples);

#endif

#endif
