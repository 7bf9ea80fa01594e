#ifndef PLATFORM_KERNELCHECK_H
#define PLATFORM_KERNELCHECK_H

// Checks of the preconditions that the kernel's code relies on and that a caller can break (a
// scheduler operation with interrupts on, a join outside any activity). A failed check is a
// fault in the kernel's code: the blue screen and the crash report, whose reason line names the
// check, then the halt. On in the Debug build (KERNEL_CHECKS), where each costs a few
// instructions; the other builds compile them away.
#ifdef KERNEL_CHECKS
const bool CHECKS_ENABLED = true;
#else
const bool CHECKS_ENABLED = false;
#endif

// Never returns. Defined by the run-time (platform/boot/runtime.cc); the host tests' fake machine
// ends the test program instead.
[[noreturn]] void kernelCheckFailed(const char* reason);

// Ends the kernel with reason unless condition holds, where checks are on. condition is
// evaluated in every build: where it has a side effect, test CHECKS_ENABLED first.
inline void kernelCheck(bool condition, const char* reason)
{
    if (CHECKS_ENABLED && !condition) {
        kernelCheckFailed(reason);
    }
}

#endif
