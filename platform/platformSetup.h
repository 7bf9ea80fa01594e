#ifndef PLATFORM_PLATFORMSETUP_H
#define PLATFORM_PLATFORMSETUP_H

// The processor and the interrupt hardware brought into their start-up state, step by step in
// interruptSetup.cc, for every image that links the interrupt layer: memory protection on, the
// two tasks, the descriptor table loaded, the controllers remapped and fully masked, the serial
// port and the crash report ready. An image without that layer has nothing to set up; startup.cc
// gives it an empty one. Runs once, from startKernel, with interrupts off and before any static
// constructor.
void setUpPlatform();

#endif
