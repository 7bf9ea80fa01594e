#include "platform/memory/stacks.h"

#include "platform/crash/SymbolTable.h"
#include "platform/memory/assemblyHelpers.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"
#include "platform/text/SerialConsole.h"

extern "C" {
// From boot.S.
extern unsigned char boot_stack[];
}

namespace
{

// Room below this function's frame pointer for its own locals and fill_words' frame, which
// the paint must not reach.
const unsigned int OWN_FRAMES = 256;

} // namespace

// The stack this runs on is painted only below the painting's own frames.
void paintStacks()
{
    unsigned int here = reinterpret_cast<unsigned int>(__builtin_frame_address(0));
    for (const StackDefinition* stack = __stack_table_start; stack != __stack_table_end; ++stack) {
        unsigned int bottom = reinterpret_cast<unsigned int>(stack->bottom);
        unsigned int top = bottom + stack->size;
        if (here >= bottom && here < top) {
            top = (here - OWN_FRAMES) & ~3u;
        }
        if (top > bottom) {
            fill_words(reinterpret_cast<unsigned int*>(bottom), (top - bottom) / 4, STACK_PAINT);
        }
    }
}

bool runsOnBootStack()
{
    unsigned int here = reinterpret_cast<unsigned int>(__builtin_frame_address(0));
    unsigned int bottom = reinterpret_cast<unsigned int>(boot_stack);
    return here >= bottom && here < bottom + BOOT_STACK_SIZE;
}

bool hasGuardPage(const void* stackTop)
{
    unsigned int top = reinterpret_cast<unsigned int>(stackTop);
    for (const StackDefinition* stack = __stack_table_start; stack != __stack_table_end; ++stack) {
        unsigned int bottom = reinterpret_cast<unsigned int>(stack->bottom);
        if (top > bottom && top <= bottom + stack->size) {
            return true;
        }
    }
    return false;
}

void warnIfUnguarded(const void* stackTop)
{
    if (hasGuardPage(stackTop)) {
        return;
    }
    // The array the stack is, by the name the image's own table gives its last byte.
    unsigned int top = reinterpret_cast<unsigned int>(stackTop);
    unsigned int offset = 0;
    const char* array = SymbolTable::find(top - 1, offset);
    NumberText address(top, 16, 8);
    const char* const parts[] = {"warning: the activity's stack ",
                                 array != nullptr ? array : "",
                                 array != nullptr ? " (below 0x" : "below 0x",
                                 address.get(),
                                 array != nullptr ? ")" : "",
                                 " has no guard page, so an overflow would go unnoticed; a stack "
                                 "defined with KERNEL_STACK has one\n"};
    for (const char* part : parts) {
        DebugConsole::write(part);
        SerialConsole::write(part);
    }
}
