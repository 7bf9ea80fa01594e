// Stress scenario: three activities print many lines while the clock ticks far faster than
// in the kernel, so switches land all around the print path. Everything that reaches the
// screen is copied to the debug console, where the test reads every line back.
#include "device/CgaChannel.h"
#include "device/OutputChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/memory/stacks.h"
#include "platform/text/DebugConsole.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"
#include "thread/Clock.h"

namespace
{

const int LINES = 300;
const int CLOCK_PERIOD = 10;
const int STACK_SIZE = 4096;

// Hands everything to the screen channel and copies the counted writes, which carry every
// byte printed, to the debug console.
class TeeChannel : public OutputChannel
{
public:
    explicit TeeChannel(CgaChannel& screen) : screen(screen) {}

    int write(char* text, int length) override
    {
        for (int i = 0; i < length; ++i) {
            char byte[2] = {text[i], '\0'};
            DebugConsole::write(byte);
        }
        return screen.write(text, length);
    }

    int write(char* text) override
    {
        int length = 0;
        while (text[length] != '\0') {
            ++length;
        }
        return write(text, length);
    }

    void blueScreen(const char* message) override { screen.blueScreen(message); }

private:
    CgaChannel& screen;
};

// Prints "name i" lines; between them it waits a little longer or shorter each time, so the
// ticks meet it at ever different points.
class Counter : public Activity
{
public:
    Counter(const char* name, PrintStream& stream, int slice) : name(name), stream(stream)
    {
        quantum(slice);
        setQuantum(slice);
    }

    Counter(const char* name, PrintStream& stream, void* stackTop, int slice)
        : Activity(stackTop), name(name), stream(stream)
    {
        quantum(slice);
        setQuantum(slice);
        wakeup();
    }

    ~Counter() override { join(); }

    void body() override
    {
        for (int i = 0; i < LINES; ++i) {
            {
                IntLock lock;
                stream.print(name);
                stream.print(" ");
                stream.print(i, 10);
                stream.println();
            }
            int steps = (i * 37 + name[0]) % 700;
            for (int step = 0; step < steps; ++step) {
                asm volatile("" : "+r"(step));
            }
        }
    }

private:
    const char* name;
    PrintStream& stream;
};

} // namespace

CPU cpu;
InterruptGuardian interruptGuardian;
PIC pic;
Clock clock(CLOCK_PERIOD);
CgaChannel cga;
TeeChannel tee(cga);
PrintStream out(tee);
ActivityScheduler scheduler;

// Each above a guard page of its own: a run off the bottom faults (platform/memory/stacks.h).
KERNEL_STACK(stack0, STACK_SIZE);
KERNEL_STACK(stack1, STACK_SIZE);

int main()
{
    Counter dora("Dora", out, 1);
    Counter emil("Emil", out, stack0 + STACK_SIZE, 2);
    Counter fritz("Fritz", out, stack1 + STACK_SIZE, 3);

    CPU::enableInterrupts();
    dora.body();
    return 0;
}
