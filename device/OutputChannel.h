#ifndef DEVICE_OUTPUTCHANNEL_H
#define DEVICE_OUTPUTCHANNEL_H

// Where the kernel's text goes: counted or NUL-terminated texts, and the blue screen that
// reports a fatal error. Both writes return 0.
class OutputChannel
{
public:
    virtual int write(char* text, int length) = 0;
    virtual int write(char* text) = 0;
    virtual void blueScreen(const char* message) = 0;
};

#endif
