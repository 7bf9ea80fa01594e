// From the boot code to main and back: the platform's set-up, static constructors, main,
// destructors, halt.
#include "machine/CPU.h"
#include "platform/boot/multiboot.h"
#include "platform/boot/platformSetup.h"
#include "platform/crash/fatalHalt.h"
#include "platform/text/DebugConsole.h"

int main();

// haltAfterMain stays a function of its own even when the image is optimised at link time:
// debuggers and the tests stop the machine there.
#define BREAKPOINT_TARGET __attribute__((used, noinline))

namespace
{

const unsigned int LOADER_MAGIC = 0x2BADB002;

const MultibootInfo* bootInfo;

typedef void (*Constructor)();

} // namespace

extern "C" {
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];

void runExitHandlers();
void startKernel(unsigned int magic, const MultibootInfo* info);
[[noreturn]] BREAKPOINT_TARGET void haltAfterMain(int status);
}

const MultibootInfo* bootInformation()
{
    return bootInfo;
}

const char* bootCommandLine()
{
    if (bootInfo == nullptr || (bootInfo->flags & MULTIBOOT_HAS_COMMAND_LINE) == 0 ||
        bootInfo->commandLine == 0) {
        return "";
    }
    return reinterpret_cast<const char*>(bootInfo->commandLine);
}

namespace
{

void runStaticConstructors()
{
    for (Constructor* constructor = __init_array_start; constructor != __init_array_end;
         ++constructor) {
        (*constructor)();
    }
}

} // namespace

// The whole start-up, in order. Runs with interrupts off, as the boot code leaves them; main
// turns them on if it wants them.
void startKernel(unsigned int magic, const MultibootInfo* info)
{
    // The loader's information, kept for bootInformation() before anything asks for it.
    bootInfo = magic == LOADER_MAGIC ? info : nullptr;
    // Memory protection, the tasks, the tables of vectors, the controllers and the serial port
    // (interruptSetup.cc).
    setUpPlatform();
    // The image's globals: the gates of interrupts/ first, by their priority (interrupts/Gate.h),
    // then the main unit's in the order of their definitions.
    runStaticConstructors();
    // main, then the destructors and the halt. Called through a pointer the optimiser cannot
    // see through, so that main stays a function of its own, where a debugger can stop, even
    // when the image is optimised at link time.
    int (*volatile entry)() = main;
    haltAfterMain(entry());
}

// After main: interrupts off for good, the destructors registered by the static constructors
// run in reverse order, a last word on the debug console, and the processor halts. A breakpoint
// here sees main's result on the stack.
void haltAfterMain(int status)
{
    CPU::disableInterrupts();
    runExitHandlers();
    DebugConsole::write("main returned ");
    DebugConsole::write(status);
    DebugConsole::write("\n");
    // A normal end: no crash report.
    halt_for_good();
}
