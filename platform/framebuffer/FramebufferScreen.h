#ifndef PLATFORM_FRAMEBUFFERSCREEN_H
#define PLATFORM_FRAMEBUFFERSCREEN_H

// The text screen where the loader left a linear framebuffer and no text mode (a PC started
// through UEFI): text memory is an ordinary page at 0xB8000, so the screen's device writes its
// cells where it always does, and the CRT controller's cursor registers are kept here, as the
// controller may be missing. Each write of a cursor register draws what changed
// (FramebufferText): every character the device shows, every scroll and every move of the
// cursor ends in one. Where the loader handed over no framebuffer that fits, the ports and
// text memory are the hardware's, as on the adapter. While the fatal path holds the screen
// (holdTextMemory), nothing is drawn; a drawing that a fault interrupted is never drawn over,
// and starts afresh from the mode once (FramebufferText::restart).
//
// The platform's side of textMemory.h (setUpTextScreen and the rest) in images for UEFI, and
// what their port primitives ask (primitives.cc).
class FramebufferScreen
{
public:
    // Whether the cells are drawn into a framebuffer: the CRT controller's index and data
    // ports are then this class's.
    static bool drawing();

    // A write to, and a read from, the CRT controller's index or data port while drawing.
    static void writePort(unsigned int port, unsigned int value);
    static unsigned int readPort(unsigned int port);
};

#endif
