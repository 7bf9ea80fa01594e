#ifndef PLATFORM_FATALERROR_H
#define PLATFORM_FATALERROR_H

// How the platform tells a person about a fatal error in the kernel's code: the blue screen,
// which the screen's layer paints on its channel (device/fatalError.cc), so that its cursor and
// colours stay that channel's. The platform knows the text screen's layout (textScreen.h) only
// to write the crash report's summary below the message. The platform's only call upward
// besides main and guardian. Returns to its caller, the halt (platform/processor/halt.h), which
// then writes the report and halts.
void showFatalError(const char* message);

#endif
