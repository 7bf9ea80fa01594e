#ifndef BENCH_KERNEL_SAMPLINGACTIVITY_H
#define BENCH_KERNEL_SAMPLINGACTIVITY_H

#include "bench/kernel/InterruptSamples.h"
#include "thread/Activity.h"

// An activity whose body is the interrupt-sampling loop, with a slice of its own length.
class SamplingActivity : public Activity
{
public:
    // For the calling flow itself, which runs body() when it wants.
    SamplingActivity(InterruptSamples& samples, int slice) : Activity(), samples(samples)
    {
        quantum(slice);
        setQuantum(slice);
    }

    // On a stack of its own, runnable at once.
    SamplingActivity(InterruptSamples& samples, int slice, void* stackTop)
        : Activity(stackTop), samples(samples)
    {
        quantum(slice);
        setQuantum(slice);
        wakeup();
    }

    ~SamplingActivity() override { join(); }

    void body() override { sampleInterrupts(&samples); }

private:
    InterruptSamples& samples;
};

#endif
