#ifndef PLATFORM_INTERRUPTFRAME_H
#define PLATFORM_INTERRUPTFRAME_H

// The frame of the interrupted flow while its gate runs, from its lowest word upwards, as byte
// offsets: the segment registers, pushal's eight words, the vector, the error code (the
// processor's or a dummy word) and the processor's return frame. interrupt_common leaves it
// on the interrupted stack, where the processor pushes no stack pointer at the same privilege
// level: the interrupted flow's is the address just above eflags, and FRAME_ESP holds pushal's.
// The fatal path builds it on its own stack (fatalPath.h), with the flow's stack pointer at
// FRAME_ESP.
#define FRAME_GS 0
#define FRAME_FS 4
#define FRAME_ES 8
#define FRAME_DS 12
#define FRAME_EDI 16
#define FRAME_ESI 20
#define FRAME_EBP 24
#define FRAME_ESP 28
#define FRAME_EBX 32
#define FRAME_EDX 36
#define FRAME_ECX 40
#define FRAME_EAX 44
#define FRAME_VECTOR 48
#define FRAME_ERROR_CODE 52
#define FRAME_EIP 56
#define FRAME_CS 60
#define FRAME_EFLAGS 64
#define FRAME_SIZE 68

#ifndef __ASSEMBLER__

#include <stddef.h>

struct InterruptFrame {
    unsigned int gs, fs, es, ds;
    unsigned int edi, esi, ebp, esp, ebx, edx, ecx, eax;
    unsigned int vector;
    unsigned int errorCode;
    unsigned int eip, cs, eflags;
};

static_assert(offsetof(InterruptFrame, ds) == FRAME_DS, "layout");
static_assert(offsetof(InterruptFrame, edi) == FRAME_EDI, "layout");
static_assert(offsetof(InterruptFrame, esp) == FRAME_ESP, "layout");
static_assert(offsetof(InterruptFrame, eax) == FRAME_EAX, "layout");
static_assert(offsetof(InterruptFrame, vector) == FRAME_VECTOR, "layout");
static_assert(offsetof(InterruptFrame, errorCode) == FRAME_ERROR_CODE, "layout");
static_assert(offsetof(InterruptFrame, eip) == FRAME_EIP, "layout");
static_assert(offsetof(InterruptFrame, eflags) == FRAME_EFLAGS, "layout");
static_assert(sizeof(InterruptFrame) == FRAME_SIZE, "layout");

#endif

#endif
