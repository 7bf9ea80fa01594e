// The platform's set-up of an image that takes no interrupts, on the colour adapter
// (outputtest): nothing to do before the static constructors. An image that takes interrupts
// links interruptSetup.cc in this unit's place; one on a framebuffer, the framebuffer's own.
#include "platform/boot/platformSetup.h"

void setUpPlatform() {}
