#ifndef BENCH_KERNEL_TIMESTAMPCOUNTER_H
#define BENCH_KERNEL_TIMESTAMPCOUNTER_H

// The processor's time-stamp counter, the benchmark's only clock. Under QEMU with
// -icount shift=0 it advances by exactly one per executed instruction.
class TimeStampCounter
{
public:
    // rdtsc leaves the 64-bit count in edx:eax, the pair that "=A" names on i386. volatile:
    // two readings must stay in program order around the code they bracket.
    static unsigned long long read()
    {
        unsigned long long count;
        asm volatile("rdtsc" : "=A"(count) : : "memory");
        return count;
    }
};

#endif
