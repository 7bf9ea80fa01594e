#ifndef EXAMPLES_KEYBOARD_KEYBOARDGATE_H
#define EXAMPLES_KEYBOARD_KEYBOARDGATE_H

#include "interrupts/Gate.h"
#include "platform/interrupts/vectors.h"

// The keyboard's gate (interrupt line 1, vector 33): every key pressed or released makes the
// keyboard controller raise line 1 with one byte, the key's scancode, waiting at port 0x60.
// The gate reads it, prints it on a line of its own ("scancode 0x1E" for A pressed, "scancode
// 0x9E" for A released: the top bit marks a release), and ends the interrupt at the
// controllers. Keys that send more than one byte (the arrows: 0xE0 first) print a line each.
class KeyboardGate : public Gate
{
public:
    // Registers the gate under VECTOR and opens the keyboard's line at the controllers.
    KeyboardGate();
    ~KeyboardGate() override;

    void handle() override;

    static const int VECTOR = KEYBOARD_VECTOR;

private:
    static const int LINE = 1;
    static const unsigned int DATA_PORT = 0x60;
};

#endif
