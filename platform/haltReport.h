#ifndef PLATFORM_HALTREPORT_H
#define PLATFORM_HALTREPORT_H

extern "C" {
// Set by the images that write a crash report (platform/CrashReport.h); cpu_halt calls it with
// interrupts off before it halts, and so do the run-time's other final halts. reason names a
// halt that no interrupt caused, null for none. Null in images without a report, and again
// once main has returned normally.
extern void (*halt_report)(const char* reason);
}

#endif
