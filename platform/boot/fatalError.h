#ifndef PLATFORM_FATALERROR_H
#define PLATFORM_FATALERROR_H

// How the platform tells a person about a fatal error in the kernel's code. The platform owns
// no screen, so the layer that does defines this one function (device/fatalError.cc: the blue
// screen on cga); it is the platform's only call upward besides main and guardian. Returns to
// its caller, which then halts the processor.
void showFatalError(const char* message);

#endif
