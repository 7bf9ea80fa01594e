#ifndef THREAD_HELLO_H
#define THREAD_HELLO_H

#include "device/PrintStream.h"
#include "machine/IntLock.h"
#include "thread/Activity.h"

// The demonstration activity: prints its name and a counter five times, each line whole
// under an interrupt lock, and busies itself between the lines, where the clock may switch.
class Hello : public Activity
{
public:
    // For the calling flow itself: its owner runs body().
    Hello(const char* name, PrintStream& stream, int slice) : Activity(), name(name), stream(stream)
    {
        quantum(slice);
        setQuantum(slice);
    }

    // On a stack of its own, runnable at once.
    Hello(const char* name, PrintStream& stream, void* stackTop, int slice)
        : Activity(stackTop), name(name), stream(stream)
    {
        quantum(slice);
        setQuantum(slice);
        wakeup();
    }

    ~Hello() override { join(); }

    void body() override
    {
        for (int i = 0; i <= 4; ++i) {
            {
                IntLock lock;
                stream.print(name);
                stream.print(" ");
                stream.print(i, 10);
                stream.println();
            }
            for (int step = 0; step <= 9999; ++step) {
                // The counter passes through an empty asm statement, so the compiler must
                // keep all ten thousand steps of the wait.
                asm volatile("" : "+r"(step));
            }
        }
    }

private:
    // A kernel that hangs names its activities (StallReport).
    friend class StallReport;

    const char* name;
    PrintStream& stream;
};

#endif
