// The out-of-line copy of the machine primitives, for an image built without inlining them.
#ifndef MACHINE_INLINE_PRIMITIVES
#define PRIMITIVE_LINKAGE
#include "platform/processor/primitives_impl.h"
#endif
