#ifndef PLATFORM_UNASKEDVECTOR_H
#define PLATFORM_UNASKEDVECTOR_H

// The entry code's part in the check that a gate for a line asks the controllers to end its
// interrupt (interrupts/EndOfInterruptCheck.h). guardian keeps the vector it dispatches in
// interrupt_unasked and PIC::ack() sets it to UNASKED_NONE. When guardian returns with a vector
// still there, interrupt_common calls guardian once more with END_CHECK_CALL, a number beyond
// every vector: the check, not a dispatch. So a gate that asks costs a store, and the dispatch
// a store and a test, with no frame of their own: the clock's tick stays what it was, nearly.
#define UNASKED_NONE -1
#define END_CHECK_CALL 64

#ifndef __ASSEMBLER__

extern "C" {
// The vector whose gate runs and has not asked for the end of its interrupt, or UNASKED_NONE.
// Defined by the entry code (interruptEntry.S).
extern volatile int interrupt_unasked;
}

#endif

#endif
