#ifndef DEVICE_PRINTSTREAM_H
#define DEVICE_PRINTSTREAM_H

#include "device/OutputChannel.h"

// Formatted output onto an output channel. Takes no lock: callers that can run concurrently
// print each line under an IntLock.
//
// Numbers: base 10 is signed for int and unsigned for unsigned int. Base 16 is upper case in
// whole bytes without prefix (0 gives 00, 255 gives FF) and base 2 has no leading zeros; in
// both a negative int shows its 32-bit two's complement. Any other base from 3 to 36 uses the
// digits 0-9 and A-Z with a minus sign for negative values (133 in base 7 is 250); a base
// below 2 or above 36 has no digits of its own and prints the value in base 10.
// Addresses are 0x and eight upper-case hexadecimal digits.
class PrintStream
{
public:
    // Only keeps the channel, and can do so at compile time: a stream defined on a global
    // channel is whole from load time on, before any constructor runs, so that a gate that
    // prints (the page-fault gate) finds it whatever constructor faulted.
    explicit constexpr PrintStream(OutputChannel& channel) : channel(channel) {}

    void print(const char* text);
    void print(char c);
    void print(int value, int base = 10);
    void print(unsigned int value, int base = 10);
    void print(void* address);

    void println(const char* text);
    void println();

private:
    void write(const char* text);

    OutputChannel& channel;
};

// The image's print stream on cga, defined by its main unit.
extern PrintStream out;

#endif
