#ifndef PLATFORM_KERNELCHECK_H
#define PLATFORM_KERNELCHECK_H

// Checks of the preconditions that the kernel's code relies on and that a caller can break (a
// scheduler operation with interrupts on, a join outside any activity). A failed check is a
// fault in the kernel's code: the blue screen and the crash report, whose reason line names the
// check and whose source row the file and line where it was made, then the halt. On in the
// Debug build (KERNEL_CHECKS), where each costs a few instructions; the other builds compile
// them away.
#ifdef KERNEL_CHECKS
const bool CHECKS_ENABLED = true;
#else
const bool CHECKS_ENABLED = false;
#endif

// Never returns. file and line are where the check was made: the default arguments are
// evaluated at the call, so they name the caller's (kernelCheck passes on its own caller's).
// Defined by the run-time (platform/boot/runtime.cc), which keeps them in failedCheck for the
// report; the host tests' fake machine ends the test program instead.
[[noreturn]] void kernelCheckFailed(const char* reason, const char* file = __builtin_FILE(),
                                    unsigned int line = __builtin_LINE());

// Ends the kernel with reason unless condition holds, where checks are on. condition is
// evaluated in every build: where it has a side effect, test CHECKS_ENABLED first.
inline void kernelCheck(bool condition, const char* reason, const char* file = __builtin_FILE(),
                        unsigned int line = __builtin_LINE())
{
    if (CHECKS_ENABLED && !condition) {
        kernelCheckFailed(reason, file, line);
    }
}

// The first check that failed: its reason and the file and line where it was made (a file
// relative to the source tree, as the build maps it); a null reason until one fails. The
// crash report names that place where it reports the halt with that reason.
struct FailedCheck {
    const char* reason;
    const char* file;
    unsigned int line;
};
extern FailedCheck failedCheck;

#endif
