#ifndef BENCH_KERNEL_BENCHENTRY_H
#define BENCH_KERNEL_BENCHENTRY_H

// The counter as benchEntry (benchSupport.S), the image's entry point, read it: low half,
// then high half. Lies in .data, so the boot code's clearing of the bss keeps it.
extern "C" unsigned int benchEntryTimeStamp[2];

// Instructions of benchEntry that a difference to its reading counts: the rdtsc itself and
// the four after it, up to and including the jump to _start. They belong to no other image.
const unsigned int BENCH_ENTRY_TAIL = 5;

#endif
