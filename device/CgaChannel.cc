/*
 * Turns numbers into text and puts text on the screen, including a full-screen error message.
 * Output goes through the two-argument write(), which moves the cursor for line breaks and passes
 * other bytes to show(); the blue screen composes its text in local buffers, fills text memory and
 * then sends the text down that same path. The decimal and binary converters produce digits from
 * the least significant end and reverse them, while the hexadecimal one starts at the top byte.
 */
#include "device/CgaChannel.h"

#include "device/conversion.h"

int helper_strlen(char* text)
{
    if (text == nullptr) {
        return 0;
    }
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// Appends in place and leaves the destination as it was when either argument is null; the
// destination must have room for both texts and the NUL.
void helper_strcat(char* destination, char* source)
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    char* end = destination + helper_strlen(destination);
    while (*source != '\0') {
        *end++ = *source++;
    }
    *end = '\0';
}

void helper_strrev(char* text)
{
    int length = helper_strlen(text);
    for (int i = 0; i < length / 2; ++i) {
        char swapped = text[i];
        text[i] = text[length - 1 - i];
        text[length - 1 - i] = swapped;
    }
}

namespace
{

// The digits of a non-zero magnitude, least significant first, as long as fewer than limit
// characters are written; the number written.
int reversedDecimal(unsigned int magnitude, char* buffer, int limit)
{
    int produced = 0;
    while (magnitude != 0 && produced < limit) {
        buffer[produced++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    return produced;
}

} // namespace

// With size 5, -123 is stored as 321- and then reversed; size 4 has room for three digits only and
// gives 123, size 3 gives 23.
void int2Char(int value, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return;
    }
    buffer[0] = '\0';
    if (value == -2147483647 - 1) {
        // Its magnitude has no positive int: written whole, or not at all.
        if (size >= 12) {
            assignConstStr(buffer, "-2147483648");
        }
        return;
    }
    if (value == 0) {
        if (size >= 2) {
            assignConstStr(buffer, "0");
        }
        return;
    }
    bool negative = value < 0;
    int produced =
        reversedDecimal(static_cast<unsigned int>(negative ? -value : value), buffer, size - 1);
    // The digits are written first, so a short buffer loses the sign before any digit, and the
    // most significant digits before the others.
    if (negative && produced < size - 1) {
        buffer[produced++] = '-';
    }
    buffer[produced] = '\0';
    helper_strrev(buffer);
}

void int2CharU(unsigned int value, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return;
    }
    buffer[0] = '\0';
    if (value == 0) {
        if (size >= 2) {
            assignConstStr(buffer, "0");
        }
        return;
    }
    // The call writes the digits and its count is the index of the NUL; the limit of size - 1
    // keeps that index inside the buffer.
    buffer[reversedDecimal(value, buffer, size - 1)] = '\0';
    helper_strrev(buffer);
}

void byteToHex(unsigned char byte, char& high, char& low)
{
    static const char digits[] = "0123456789ABCDEF";
    high = digits[byte >> 4];
    low = digits[byte & 0x0F];
}

// Writes two digits per byte, so 416 (0x1A0) becomes 01A0; the buffer must hold nine characters
// for a full four-byte value.
void int2CharHex(int value, char* buffer, int)
{
    if (value == 0) {
        assignConstStr(buffer, "00");
        return;
    }
    unsigned int bits = static_cast<unsigned int>(value);
    char* next = buffer;
    bool leading = true;
    for (int byte = 3; byte >= 0; --byte) {
        unsigned char part = static_cast<unsigned char>(bits >> (8 * byte));
        // Zero bytes before the first non-zero one are left out; after it every byte counts.
        if (leading && part == 0) {
            continue;
        }
        leading = false;
        byteToHex(part, next[0], next[1]);
        next += 2;
    }
    *next = '\0';
}

void int2CharBase2(int value, char* buffer, int)
{
    if (value == 0) {
        assignConstStr(buffer, "0");
        return;
    }
    // The shift keeps the sign, so a negative value never reaches zero and gives all 32 digits
    // of its two's complement.
    int remaining = value;
    int produced = 0;
    // 6 yields 0, 1, 1 before the remainder is zero, reversed to 110; for negative values the
    // bound of 32 ends the loop.
    while (produced < 32) {
        buffer[produced++] = (remaining & 1) != 0 ? '1' : '0';
        remaining >>= 1;
        if (remaining == 0) {
            break;
        }
    }
    buffer[produced] = '\0';
    helper_strrev(buffer);
}

void assignConstStr(char* destination, const char* source)
{
    destination[0] = '\0';
    while ((*destination++ = *source++) != '\0') {
    }
}

namespace
{

// Copies at most limit bytes of source and a NUL; a null source gives the empty text.
void copyCut(char* destination, const char* source, int limit)
{
    int copied = 0;
    if (source != nullptr) {
        while (copied < limit && source[copied] != '\0') {
            destination[copied] = source[copied];
            ++copied;
        }
    }
    destination[copied] = '\0';
}

} // namespace

CgaChannel::CgaChannel() {}

// The base constructor has already cleared the screen in white on black by the time attr is set.
CgaChannel::CgaChannel(const CgaAttr& attr)
{
    setAttr(attr);
}

int CgaChannel::write(char* text, int length)
{
    // The blue screen calls this method again with its own non-null text, so the nesting ends
    // after one level.
    if (text == nullptr) {
        char message[] = "Error ";
        blueScreen(1, message);
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            int column;
            int row;
            getCursor(column, row);
            if (c == '\r') {
                setCursor(0, row);
            } else if (row >= ROWS - 1) {
                // scroll() itself leaves the cursor at the start of the last row.
                scroll();
            } else {
                setCursor(0, row + 1);
            }
        } else {
            show(c);
        }
    }
    return 0;
}

// A null text is ignored here, whereas the two-argument form answers it with the blue screen.
int CgaChannel::write(char* text)
{
    if (text == nullptr) {
        return 0;
    }
    return write(text, helper_strlen(text));
}

void CgaChannel::blueScreen(const char* message)
{
    blueScreen(NO_NUMBER, message);
}

void CgaChannel::blueScreen(int number, const char* message)
{
    char messageCopy[TEXT_SIZE];
    char text[TEXT_SIZE];
    char numberText[NUMBER_SIZE];
    char separator[] = ": ";

    assignConstStr(text, "Error ");
    if (number != NO_NUMBER) {
        int2Char(number, numberText, NUMBER_SIZE);
        helper_strcat(text, numberText);
    }
    helper_strcat(text, separator);
    // With number 1 the prefix takes nine characters, so at most 502 of the message are copied and
    // the whole fits 512 bytes with its NUL.
    copyCut(messageCopy, message, TEXT_SIZE - 1 - helper_strlen(text));
    helper_strcat(text, messageCopy);

    setAttr(CgaAttr(CgaAttr::WHITE, CgaAttr::BLUE, false));
    CgaAttr cellAttr = currentAttr;
    cellAttr.setBlinkState(false);
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            CgaChar& cell = videoMemory[row * COLUMNS + column];
            cell.setChar('\0');
            cell.setAttr(cellAttr);
        }
    }
    // write() starts wherever the cursor stands, so it must be moved home first.
    setCursor(0, 0);
    write(text, helper_strlen(text));
}
