/*
 * Works out what can be said about a fault from plain numbers: the vector, the error code, the
 * fault address, the stack pointer and the bounds of the known stacks. cause() sorts the fault
 * into a kind, and the three walks over saved frame pointers share one step, nextFrame(). Stack
 * memory is read only through the WordReader that the caller passes in. The name tables turn
 * vectors and causes into text.
 */
#include "platform/crash/CrashAnalysis.h"

#include "platform/interrupts/interruptFrame.h"
#include "platform/interrupts/vectors.h"
#include "platform/memory/stacks.h"

namespace
{

// Bits of a page fault's error code.
const unsigned int PAGE_PRESENT = 1u << 0;
const unsigned int PAGE_WRITE = 1u << 1;

// Indexed by vector, so an entry's position matters: the reserved one at 15 keeps the
// floating-point error at 16.
const char* const EXCEPTION_NAMES[] = {
    "divide error",
    "debug",
    "non-maskable interrupt",
    "breakpoint",
    "overflow",
    "bound range exceeded",
    "invalid opcode",
    "device not available",
    "double fault",
    "coprocessor segment overrun",
    "invalid task state",
    "segment not present",
    "stack fault",
    "general protection",
    "page fault",
    "reserved exception",
    "floating-point error",
    "alignment check",
    "machine check",
    "SIMD floating-point exception",
    "virtualization exception",
    "control protection",
};
const int EXCEPTIONS = sizeof(EXCEPTION_NAMES) / sizeof(EXCEPTION_NAMES[0]);

const char* const LINE_NAMES[] = {
    "interrupt request line 0",  "interrupt request line 1",  "interrupt request line 2",
    "interrupt request line 3",  "interrupt request line 4",  "interrupt request line 5",
    "interrupt request line 6",  "interrupt request line 7",  "interrupt request line 8",
    "interrupt request line 9",  "interrupt request line 10", "interrupt request line 11",
    "interrupt request line 12", "interrupt request line 13", "interrupt request line 14",
    "interrupt request line 15",
};
const int LINES = sizeof(LINE_NAMES) / sizeof(LINE_NAMES[0]);

} // namespace

// With a bottom of 0x5000, the addresses 0x4000 to 0x4FFF match; 0x5000 itself already belongs to
// the stack. Anything further below gives -1.
int CrashAnalysis::guardedBy(unsigned int address) const
{
    for (int stack = 0; stack < count; ++stack) {
        if (address < stacks[stack].bottom && address >= stacks[stack].bottom - STACK_GUARD_SIZE) {
            return stack;
        }
    }
    return -1;
}

int CrashAnalysis::stackHolding(unsigned int address) const
{
    for (int stack = 0; stack < count; ++stack) {
        if (address >= stacks[stack].bottom && address < stacks[stack].top) {
            return stack;
        }
    }
    return -1;
}

// The first match wins, so the order of the tests decides. stack ends as the index of the stack
// concerned, or -1 for the causes that involve none.
CrashAnalysis::Cause CrashAnalysis::cause(int vector, bool hasErrorCode, unsigned int errorCode,
                                          unsigned int faultAddress, unsigned int stackPointer,
                                          int& stack) const
{
    stack = guardedBy(stackPointer);
    if (stack >= 0) {
        return STACK_OVERFLOW;
    }
    // An `int 14` instruction brings the same vector but no error code, and then the fault address
    // says nothing about it.
    bool pageFault = hasErrorCode && vector == PAGE_FAULT_VECTOR;
    if (hasErrorCode && (vector == DOUBLE_FAULT_VECTOR || pageFault)) {
        int guarded = guardedBy(faultAddress);
        // A push that faults leaves the stack pointer where it was: at bottom 0x5000 it touches
        // 0x4FFC while the pointer still reads 0x5000. Comparing with bottom first keeps the
        // unsigned subtraction from wrapping.
        if (guarded >= 0 && stackPointer >= stacks[guarded].bottom &&
            stackPointer - stacks[guarded].bottom <= OVERFLOW_SLACK) {
            stack = guarded;
            return STACK_OVERFLOW;
        }
        if (guarded >= 0 && pageFault) {
            stack = guarded;
            return GUARD_PAGE_ACCESS;
        }
    }
    if (!pageFault) {
        return UNKNOWN;
    }
    // Covers members reached through a null pointer too, such as address 0x10 for one at offset
    // 16.
    if (faultAddress < PAGE_SIZE) {
        return NULL_POINTER;
    }
    // Both bits are needed: error code 3 is a write refused by a present page, while 2 is a write
    // to a page that is not there.
    if ((errorCode & (PAGE_PRESENT | PAGE_WRITE)) == (PAGE_PRESENT | PAGE_WRITE)) {
        return READ_ONLY_WRITE;
    }
    return UNMAPPED_ACCESS;
}

// One step outwards: the word at the frame pointer is the caller's frame pointer, the word above
// it the return address. stack must come from stackHolding(framePointer), since only the upper
// bound is tested here.
bool CrashAnalysis::nextFrame(unsigned int& framePointer, int& stack, WordReader read,
                              unsigned int& returnAddress) const
{
    // A frame pointer off a word boundary is followed: an interrupt that came while a leaf
    // function had its stack so (clang gives a leaf with one bool a 1-byte frame) runs its
    // gate's whole chain off the boundary.
    if (stack < 0 || framePointer > stacks[stack].top - 8) {
        return false;
    }
    returnAddress = read(framePointer + 4);
    if (returnAddress == 0) {
        return false;
    }
    unsigned int caller = read(framePointer);
    // Callers' frames lie higher in the same stack. Demanding a strict rise ends a damaged or
    // circular chain; the return address just read is still delivered, and stack = -1 stops the
    // next call.
    if (caller <= framePointer || stackHolding(caller) != stack) {
        stack = -1;
    } else {
        framePointer = caller;
    }
    return true;
}

// Entry 0 is eip, with frame pointer 0; each later entry is paired with the frame its return
// address was read from. framePointers may be null.
int CrashAnalysis::backtrace(unsigned int eip, unsigned int framePointer, WordReader read,
                             unsigned int* addresses, int capacity,
                             unsigned int* framePointers) const
{
    if (capacity > MAX_BACKTRACE) {
        capacity = MAX_BACKTRACE;
    }
    if (capacity < 1) {
        return 0;
    }
    int found = 0;
    if (framePointers != nullptr) {
        framePointers[found] = 0;
    }
    addresses[found++] = eip;
    int stack = stackHolding(framePointer);
    unsigned int frame = framePointer;
    unsigned int returnAddress = 0;
    while (found < capacity) {
        unsigned int current = frame;
        if (!nextFrame(frame, stack, read, returnAddress)) {
            break;
        }
        if (framePointers != nullptr) {
            framePointers[found] = current;
        }
        addresses[found++] = returnAddress;
    }
    return found;
}

// Walks the whole chain but keeps only its two ends, so addresses needs room for MAX_BACKTRACE
// entries. leftOut counts those dropped between them.
int CrashAnalysis::backtraceEnds(unsigned int eip, unsigned int framePointer, WordReader read,
                                 unsigned int* addresses, unsigned int& leftOut) const
{
    const unsigned int OLDEST = MAX_BACKTRACE - NEWEST_ENTRIES;
    // The oldest entries seen so far, as a ring: entry n after the newest lands at n % OLDEST.
    unsigned int oldest[OLDEST];
    unsigned int beyond = 0;
    int found = 0;
    addresses[found++] = eip;
    int stack = stackHolding(framePointer);
    unsigned int frame = framePointer;
    unsigned int returnAddress = 0;
    while (nextFrame(frame, stack, read, returnAddress)) {
        if (found < NEWEST_ENTRIES) {
            addresses[found++] = returnAddress;
        } else {
            oldest[beyond % OLDEST] = returnAddress;
            ++beyond;
        }
    }
    leftOut = beyond > OLDEST ? beyond - OLDEST : 0;
    // Once the ring has wrapped, the next slot to be overwritten holds the newest entry kept. With
    // OLDEST 4 and beyond 6, the slots hold entries 4, 5, 2, 3; starting at slot 2 gives 2, 3, 4,
    // 5, and leftOut is 2.
    unsigned int first = beyond > OLDEST ? beyond % OLDEST : 0;
    unsigned int kept = beyond > OLDEST ? OLDEST : beyond;
    for (unsigned int index = 0; index < kept; ++index) {
        addresses[found++] = oldest[(first + index) % OLDEST];
    }
    return found;
}

// Gives the newest frame that holds returnAddress, or 0 if the chain ends without one.
unsigned int CrashAnalysis::frameReturningTo(unsigned int framePointer, unsigned int returnAddress,
                                             WordReader read) const
{
    int stack = stackHolding(framePointer);
    unsigned int frame = framePointer;
    unsigned int address = 0;
    while (true) {
        unsigned int current = frame;
        if (!nextFrame(frame, stack, read, address)) {
            return 0;
        }
        if (address == returnAddress) {
            return current;
        }
    }
}

// Counts bytes from the lowest word whose paint is gone up to the top: for a stack from 0x5000 to
// 0x6000 first changed at 0x5C00, that is 1024. Untouched paint gives 0.
unsigned int CrashAnalysis::used(int stack, WordReader read) const
{
    unsigned int word = stacks[stack].bottom;
    while (word < stacks[stack].top && read(word) == STACK_PAINT) {
        word += 4;
    }
    return stacks[stack].top - word;
}

bool CrashAnalysis::hasErrorCode(int vector)
{
    static const int withErrorCode[] = {ERROR_CODE_VECTORS};
    for (int listed : withErrorCode) {
        if (listed == vector) {
            return true;
        }
    }
    return false;
}

const char* CrashAnalysis::vectorName(int vector)
{
    if (vector >= 0 && vector < EXCEPTIONS) {
        return EXCEPTION_NAMES[vector];
    }
    if (vector >= MASTER_LINE_VECTOR && vector < MASTER_LINE_VECTOR + LINES) {
        return LINE_NAMES[vector - MASTER_LINE_VECTOR];
    }
    // Reached by vectors between the named exceptions and the first request line, and by negative
    // ones.
    if (vector < MASTER_LINE_VECTOR) {
        return "reserved exception";
    }
    return "software interrupt";
}

const char* CrashAnalysis::causeText(Cause cause)
{
    switch (cause) {
    case STACK_OVERFLOW:
        return "stack overflow";
    case GUARD_PAGE_ACCESS:
        return "access to the guard page";
    case NULL_POINTER:
        return "null pointer";
    case READ_ONLY_WRITE:
        return "write to read-only memory";
    case UNMAPPED_ACCESS:
        return "access to unmapped memory";
    case UNKNOWN:
        break;
    }
    return "unknown";
}
