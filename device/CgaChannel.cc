#include "device/CgaChannel.h"

#include "device/conversion.h"
#include "platform/text/NumberText.h"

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

// The int2Char family's rule for a short buffer: the last size - 1 characters of text, so the
// most significant digits are lost first and the sign before any digit.
void copyLast(const NumberText& text, char* buffer, int size)
{
    int skipped = text.length() > size - 1 ? text.length() - (size - 1) : 0;
    assignConstStr(buffer, text.get() + skipped);
}

} // namespace

void int2Char(int value, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return;
    }
    buffer[0] = '\0';
    if (value == -2147483647 - 1) {
        // Its magnitude has no positive int: written whole, or not at all.
        if (size >= 12) {
            assignConstStr(buffer, NumberText::decimal(value).get());
        }
        return;
    }
    copyLast(NumberText::decimal(value), buffer, size);
}

void int2CharU(unsigned int value, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return;
    }
    copyLast(NumberText(value, 10), buffer, size);
}

void byteToHex(unsigned char byte, char& high, char& low)
{
    NumberText digits(byte, 16, 2);
    high = digits.get()[0];
    low = digits.get()[1];
}

void int2CharHex(int value, char* buffer, int)
{
    assignConstStr(buffer, NumberText::wholeBytesHex(static_cast<unsigned int>(value)).get());
}

void int2CharBase2(int value, char* buffer, int)
{
    assignConstStr(buffer, NumberText(static_cast<unsigned int>(value), 2).get());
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

CgaChannel::CgaChannel(const CgaAttr& attr)
{
    setAttr(attr);
}

int CgaChannel::write(char* text, int length)
{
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
    setCursor(0, 0);
    write(text, helper_strlen(text));
}
