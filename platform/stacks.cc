#include "platform/stacks.h"

extern "C" void fill_words(unsigned int* start, unsigned int count, unsigned int value);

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
