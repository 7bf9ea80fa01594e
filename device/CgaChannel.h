#ifndef DEVICE_CGACHANNEL_H
#define DEVICE_CGACHANNEL_H

#include "device/CgaScreen.h"
#include "device/OutputChannel.h"

// The output channel onto the text screen. It moves the cursor for carriage return and line
// feed itself and hands every other byte to the screen; the blue screen is painted straight
// into text memory.
//
// The blue-screen text is "Error ", the number unless it is 100, ": " and the message,
// composed on the caller's stack in buffers of 512, 512 and 32 bytes before the screen is
// touched. It holds at most 511 characters: a longer message is cut at its end. A null
// message counts as an empty one.
class CgaChannel : public OutputChannel, public CgaScreen
{
public:
    CgaChannel();
    explicit CgaChannel(const CgaAttr& attr);

    int write(char* text, int length) override;
    int write(char* text) override;
    void blueScreen(const char* message) override;
    virtual void blueScreen(int number, const char* message);

    // The number with which the one-argument blue screen leaves the number out.
    static const int NO_NUMBER = 100;

private:
    static const int TEXT_SIZE = 512;
    static const int NUMBER_SIZE = 32;
};

// The image's screen channel, defined by its main unit.
extern CgaChannel cga;

#endif
