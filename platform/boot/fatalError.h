#ifndef PLATFORM_FATALERROR_H
#define PLATFORM_FATALERROR_H

// How the platform tells a person about a fatal error in the kernel's code: the blue screen,
// which the screen's layer paints on its channel (device/fatalError.cc), so that its cursor and
// colours stay that channel's. The platform knows the text screen's layout (textScreen.h) only
// to write the crash report's summary below the message. With prepareFatalScreen, the
// platform's only calls upward besides main and guardian.

// Paints message as the blue screen. Returns to its caller, the halt (platform/processor/halt.h),
// which then writes the report and halts.
void showFatalError(const char* message);

// Makes the screen's channel fit to paint on, once a first fault or a halt has begun the fatal
// path and before anything paints: where the fault came in a static constructor that ran before
// the channel's own (a global defined above it, or in a unit whose constructors run first), the
// channel is constructed here, so that the gates' painting and showFatalError find it whole.
// Does nothing where it is constructed already.
void prepareFatalScreen();

#endif
