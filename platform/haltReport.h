#ifndef PLATFORM_HALTREPORT_H
#define PLATFORM_HALTREPORT_H

extern "C" {
// Set by the images that write a crash report (platform/CrashReport.h); cpu_halt calls it with
// interrupts off before it halts, and so do the run-time's other final halts. message: a text
// for the blue screen that is still to be shown (null: the screen shows the error already);
// reason: why the kernel halts, where no interrupt says it (null for none). Null in images
// without a report, and again once main has returned normally.
extern void (*halt_report)(const char* message, const char* reason);
}

#endif
