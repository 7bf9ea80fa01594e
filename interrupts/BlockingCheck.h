#ifndef INTERRUPTS_BLOCKINGCHECK_H
#define INTERRUPTS_BLOCKINGCHECK_H

// The check that no gate blocks. A gate runs on the stack of whatever flow the interrupt came
// in: an activity that was running, or the flow that waits for a ready activity with
// interrupts on. A gate that blocks (a sleep, a semaphore's wait) would block that activity in
// the middle of its own code, or block a flow that is no activity at all, and its line stays
// in service for as long as it waits: the machine freezes or faults somewhere else much later.
// So every build stops at the block itself, naming the gate, on the debug console, on the blue
// screen and in the crash report.
class BlockingCheck
{
public:
    // Called by every operation that blocks (WaitQueue::block) before it changes anything.
    // Returns where the caller runs in no gate; otherwise stops the kernel with
    // "block called in the gate of vector 32 (Clock)". Finds the gate by following the frame
    // pointers from its caller up to the interrupt entry's call of guardian, above which lies
    // the interrupt's frame with the vector, within the stack that holds them: only the
    // blocking path pays for it. Never
    // inlined, so that the crash report's place is this check, in every build.
    __attribute__((noinline)) static void refuseInGate();

    // The vector whose gate the calling code runs in; -1 in none.
    static int runningGateVector();
};

#endif
