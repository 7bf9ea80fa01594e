#ifndef PLATFORM_DEBUGCONSOLE_H
#define PLATFORM_DEBUGCONSOLE_H

#include "machine/IOPort8.h"

// Text for whoever watches the machine from outside: emulators put what is written to port
// 0xE9 on their debug console. On a PC without such a device the port is unused and the
// writes vanish, so the kernel may always write.
class DebugConsole
{
public:
    static void write(const char* text)
    {
        IOPort8 port(PORT);
        while (*text != '\0') {
            port.write(static_cast<unsigned char>(*text++));
        }
    }

    static void write(int value);

private:
    static const unsigned int PORT = 0xE9;
};

#endif
