// What compiled C++ expects of its run-time, for images without a library.
#include "platform/boot/fatalError.h"
#include "platform/boot/kernelCheck.h"
#include "platform/processor/halt.h"

namespace
{

// A fault in the kernel's code: message on the blue screen, reason in the crash report, halt.
// The fatal path paints the screen on a stack of its own: the one this runs on may be full.
// Inlined at every level, so that the report names the function that found the fault.
[[noreturn]] inline __attribute__((always_inline)) void haltOnFault(const char* message,
                                                                    const char* reason)
{
    fatal_halt(message, reason);
    halt_for_good();
}

// Destructors of static objects, registered while the static constructors run: a handful in
// the images (the gates and the clock). A registration beyond the table is refused, as the
// ABI allows.
struct ExitHandler {
    void (*destructor)(void*);
    void* object;
};

const int MAX_EXIT_HANDLERS = 32;
ExitHandler exitHandlers[MAX_EXIT_HANDLERS];
int exitHandlerCount;

} // namespace

extern "C" {

void* __dso_handle;

int __cxa_atexit(void (*destructor)(void*), void* object, void*)
{
    if (exitHandlerCount == MAX_EXIT_HANDLERS) {
        return -1;
    }
    exitHandlers[exitHandlerCount].destructor = destructor;
    exitHandlers[exitHandlerCount].object = object;
    ++exitHandlerCount;
    return 0;
}

// Called once main has returned, with interrupts off.
void runExitHandlers()
{
    while (exitHandlerCount > 0) {
        --exitHandlerCount;
        exitHandlers[exitHandlerCount].destructor(exitHandlers[exitHandlerCount].object);
    }
}

// Reached through the table of a class with a pure virtual operation while its constructor or
// destructor runs: a fault in the kernel's code, not a recoverable state.
void __cxa_pure_virtual()
{
    haltOnFault("Pure virtual function called", "pure virtual function called");
}
}

FailedCheck failedCheck;

void kernelCheckFailed(const char* reason, const char* file, unsigned int line)
{
    // A check that fails while the first one's halt is reported leaves the first one's place.
    if (failedCheck.reason == nullptr) {
        failedCheck.file = file;
        failedCheck.line = line;
        failedCheck.reason = reason;
    }
    haltOnFault("Kernel check failed", reason);
}

// Nothing is ever allocated, so there is nothing to free. These exist because deleting
// destructors of classes with virtual destructors refer to them. There is deliberately no
// operator new: an allocation anywhere fails to link.
void operator delete(void*) noexcept {}
void operator delete(void*, decltype(sizeof(0))) noexcept {}
