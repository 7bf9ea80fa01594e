#ifndef PLATFORM_PLATFORMSETUP_H
#define PLATFORM_PLATFORMSETUP_H

// The processor and the interrupt hardware brought into their start-up state, step by step in
// interruptSetup.cc, in every image (outputtest too, which never turns interrupts on but stops
// on its faults as the kernel does): memory protection on, the tasks, the tables of vectors
// loaded, the controllers remapped and fully masked, the serial port ready for the crash
// report. Runs once, from startKernel, with interrupts off and before any static constructor.
void setUpPlatform();

#endif
