#ifndef PLATFORM_CRASHANALYSIS_H
#define PLATFORM_CRASHANALYSIS_H

// What the crash report says about a fault, worked out from the registers and the stacks
// alone: the cause in words, the backtrace, a stack's use. Addresses are the kernel's 32-bit
// linear addresses; memory is read only through the reader given, and only inside the stacks
// given, so the analysis itself can never fault (and runs on the host against fake memory).
class CrashAnalysis
{
public:
    static const unsigned int PAGE_SIZE = 4096;
    // At most this many addresses in a backtrace, the faulting instruction's included.
    static const int MAX_BACKTRACE = 32;
    // Of a longer chain of frames, backtraceEnds keeps this many of the newest entries and the
    // rest of MAX_BACKTRACE from its oldest end, where a recursion began.
    static const int NEWEST_ENTRIES = 16;

    // A stack [bottom, top) with its unmapped guard page directly below bottom.
    struct Stack {
        const char* name;
        unsigned int bottom;
        unsigned int top;
    };

    enum Cause {
        UNKNOWN,
        STACK_OVERFLOW,
        GUARD_PAGE_ACCESS,
        NULL_POINTER,
        READ_ONLY_WRITE,
        UNMAPPED_ACCESS
    };

    // How far above a stack's bottom a stack pointer may be when an access of the same flow hits
    // the guard page below: the processor's frame and pushal write that far below it.
    static const unsigned int OVERFLOW_SLACK = 64;

    typedef unsigned int (*WordReader)(unsigned int address);

    CrashAnalysis(const Stack* stacks, int count) : stacks(stacks), count(count) {}

    // The stack whose guard page holds address, or -1.
    int guardedBy(unsigned int address) const;

    // The stack that holds address, or -1.
    int stackHolding(unsigned int address) const;

    // Why the vector came: a stack pointer in a guard page, or a page or double fault in a
    // guard page while the stack pointer is at it (in the guard page or at most OVERFLOW_SLACK
    // above the stack's bottom), is a stack overflow; a page fault in a guard page with the stack
    // pointer elsewhere is an access to that guard page; stack then names the stack, else it is
    // -1. Otherwise, for a page fault, an access within page 0 is a null pointer, a write to a
    // present page a write to read-only memory, anything else an access to unmapped memory.
    // faultAddress is CR2 and counts only for a page fault or a double fault that the processor
    // raised (hasErrorCode).
    Cause cause(int vector, bool hasErrorCode, unsigned int errorCode, unsigned int faultAddress,
                unsigned int stackPointer, int& stack) const;

    // eip, then the return addresses found by following the saved frame pointers from
    // framePointer: each frame pointer must lie, with the two words it points to, in the same
    // stack as the previous one and above it, or the walk ends (off a word boundary it is
    // followed: an interrupt in a leaf function whose frame is so runs its gate's chain so). Fills at
    // most capacity entries (and at most MAX_BACKTRACE); returns how many. The one walk of
    // frame pointers: where framePointers is given, it receives for each return address the
    // frame pointer it lies above (0 for eip).
    int backtrace(unsigned int eip, unsigned int framePointer, WordReader read,
                  unsigned int* addresses, int capacity,
                  unsigned int* framePointers = nullptr) const;

    // The same walk to the chain's end, however long: eip and the return addresses, all of them
    // where they are at most MAX_BACKTRACE, else the NEWEST_ENTRIES newest and the oldest that
    // fill MAX_BACKTRACE, in order, with leftOut how many lie between the two (else 0).
    // addresses holds MAX_BACKTRACE entries; returns how many it received. The walk ends: each
    // frame lies above the one before it, in one stack.
    int backtraceEnds(unsigned int eip, unsigned int framePointer, WordReader read,
                      unsigned int* addresses, unsigned int& leftOut) const;

    // The innermost frame pointer of the same walk from framePointer, to the chain's end, whose
    // return address is returnAddress; 0 where none has it.
    unsigned int frameReturningTo(unsigned int framePointer, unsigned int returnAddress,
                                  WordReader read) const;

    // The bytes of a stack ever used: from its top down to the lowest word that no longer holds
    // the start-up paint.
    unsigned int used(int stack, WordReader read) const;

    static bool hasErrorCode(int vector);
    static const char* vectorName(int vector);
    static const char* causeText(Cause cause);

private:
    // One step of the walk: the return address of the frame at framePointer, and framePointer
    // moved on to its caller's frame, or stack set to -1 where the chain ends after this frame.
    // False where framePointer (in stack) holds no frame.
    bool nextFrame(unsigned int& framePointer, int& stack, WordReader read,
                   unsigned int& returnAddress) const;

    const Stack* stacks;
    int count;
};

#endif
