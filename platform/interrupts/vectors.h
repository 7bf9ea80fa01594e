#ifndef PLATFORM_VECTORS_H
#define PLATFORM_VECTORS_H

// Every vector the kernel gives a meaning, named once, for the entry code (interruptEntry.S),
// the tables of vectors, the controllers' start-up, the fatal path, the crash report and the
// gates above the platform.

// The processor's exceptions take vectors 0-31; of them, these have a path of their own.
#define NMI_VECTOR 2
#define BREAKPOINT_VECTOR 3
#define OVERFLOW_VECTOR 4
#define DOUBLE_FAULT_VECTOR 8
#define PAGE_FAULT_VECTOR 14
#define EXCEPTION_VECTORS 32

// The exceptions for which the processor pushes an error code below the return address (the
// entry code puts a dummy word there for every other vector, and for `int n`, which pushes
// none).
#define ERROR_CODE_VECTORS 8, 10, 11, 12, 13, 14, 17, 21, 29, 30

// The two 8259A controllers' lines, remapped clear of the exceptions: the master's 0-7 at
// 32-39, the slave's 8-15 at 40-47. Line 0 is the interval timer's, the clock's; line 1 the
// keyboard's; line 7 is where the master delivers a request that vanished (a spurious one).
#define MASTER_LINE_VECTOR 32
#define SLAVE_LINE_VECTOR 40
#define CLOCK_VECTOR (MASTER_LINE_VECTOR + 0)
#define KEYBOARD_VECTOR (MASTER_LINE_VECTOR + 1)
#define SPURIOUS_VECTOR (MASTER_LINE_VECTOR + 7)
// From here no line's: only `int n` raises them.
#define SOFTWARE_VECTORS (MASTER_LINE_VECTOR + 16)

// Both tables of vectors have this many entries: the exceptions, the lines and the software
// vectors above them (48-63).
#define VECTOR_COUNT 64

#endif
