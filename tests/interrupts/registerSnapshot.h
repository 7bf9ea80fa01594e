/*
 * Gives assembler and C++ one view of a block of register values: the assembler gets only the
 * offsets, C++ also the structure, its checks and the call that uses it. checkFrame fills one
 * block, passes it with a trigger to run_with_registers and compares it with a second block
 * recorded afterwards.
 */
#ifndef TESTS_INTERRUPTS_REGISTERSNAPSHOT_H
#define TESTS_INTERRUPTS_REGISTERSNAPSHOT_H

// The processor's registers at one moment, as run_with_registers (scenarioSupport.S) loads and
// records them. The offsets are the one description of the layout; the C++ side checks its
// structure against them.

#define SNAPSHOT_EAX 0
#define SNAPSHOT_ECX 4
#define SNAPSHOT_EDX 8
#define SNAPSHOT_EBX 12
#define SNAPSHOT_ESI 16
#define SNAPSHOT_EDI 20
#define SNAPSHOT_EBP 24
#define SNAPSHOT_ESP 28
#define SNAPSHOT_DS 32
#define SNAPSHOT_ES 36
#define SNAPSHOT_FS 40
#define SNAPSHOT_GS 44
#define SNAPSHOT_SS 48
#define SNAPSHOT_EFLAGS 52
#define SNAPSHOT_SIZE 56

#ifndef __ASSEMBLER__

#include <stddef.h>

// checkFrame walks these words as an array from eax, with its names in the same order: index 7 is
// esp, at 7 * 4 = 28.
struct RegisterSnapshot {
    unsigned int eax, ecx, edx, ebx, esi, edi, ebp, esp;
    // A selector has 16 bits but fills a whole word, and checkFrame compares all 32.
    unsigned int ds, es, fs, gs, ss;
    unsigned int eflags;
};

static_assert(offsetof(RegisterSnapshot, eax) == SNAPSHOT_EAX, "layout");
static_assert(offsetof(RegisterSnapshot, ecx) == SNAPSHOT_ECX, "layout");
static_assert(offsetof(RegisterSnapshot, edx) == SNAPSHOT_EDX, "layout");
static_assert(offsetof(RegisterSnapshot, ebx) == SNAPSHOT_EBX, "layout");
static_assert(offsetof(RegisterSnapshot, esi) == SNAPSHOT_ESI, "layout");
static_assert(offsetof(RegisterSnapshot, edi) == SNAPSHOT_EDI, "layout");
static_assert(offsetof(RegisterSnapshot, ebp) == SNAPSHOT_EBP, "layout");
static_assert(offsetof(RegisterSnapshot, esp) == SNAPSHOT_ESP, "layout");
static_assert(offsetof(RegisterSnapshot, ds) == SNAPSHOT_DS, "layout");
static_assert(offsetof(RegisterSnapshot, es) == SNAPSHOT_ES, "layout");
static_assert(offsetof(RegisterSnapshot, fs) == SNAPSHOT_FS, "layout");
static_assert(offsetof(RegisterSnapshot, gs) == SNAPSHOT_GS, "layout");
static_assert(offsetof(RegisterSnapshot, ss) == SNAPSHOT_SS, "layout");
static_assert(offsetof(RegisterSnapshot, eflags) == SNAPSHOT_EFLAGS, "layout");
// Catches a field appended after eflags, which no offset check would notice: 52 + 4 = 56.
static_assert(sizeof(RegisterSnapshot) == SNAPSHOT_SIZE, "layout");

// Not const: checkFrame leaves esp, ss and eflags of before unset, and the call records them
// there.
extern "C" void run_with_registers(void (*trigger)(), RegisterSnapshot* before,
                                   RegisterSnapshot* after);

#endif

#endif
