#ifndef PLATFORM_SERIALCONSOLE_H
#define PLATFORM_SERIALCONSOLE_H

// The first serial port, COM1 at 0x3F8, for text to whoever listens at the other end: 115200
// baud, 8 data bits, no parity, 1 stop bit, no interrupts. Writes wait until the transmitter
// takes the byte, with a bound of about two milliseconds; a port that is missing at set-up, or
// that once lets the bound run out, takes no more text, so it costs at most that once.
class SerialConsole
{
public:
    // What became of the text given to the port since its set-up.
    enum State {
        // No port answers: its line status reads 0xFF, or its scratch register keeps nothing;
        // so too before the set-up.
        MISSING,
        // The port took every byte.
        SENDING,
        // The port did not take a byte within the bound, at set-up or later: text since then
        // went nowhere.
        STUCK
    };

    // Finds out whether the port is there (its line status and scratch registers), waits
    // (bounded) until it has sent what it was given before, sets it up, and waits (bounded)
    // until it can take a byte.
    static void initialize();

    static State state();

    static void write(const char* text);

    // Eight upper-case hexadecimal digits.
    static void writeHex(unsigned int value);

    static void writeDecimal(unsigned int value);
};

#endif
