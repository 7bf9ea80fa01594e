#ifndef DEVICE_CONVERSION_H
#define DEVICE_CONVERSION_H

// String routines and integer-to-text conversions for a kernel without a library. They keep
// no state and write only into buffers that the caller owns. They have no unit of their own:
// their definitions are in CgaChannel.cc, which every image that prints links, and they make
// their digits themselves (the platform's formatter, platform/text/NumberText.h, serves the
// platform's own texts, not these).
//
// int2Char and int2CharU never write more than size bytes, the NUL included; when the buffer
// is too small the most significant digits are lost, and digits win over the sign.
// int2CharHex needs 9 bytes and int2CharBase2 33; their size argument is not used.

int helper_strlen(char* text);
void helper_strcat(char* destination, char* source);
void helper_strrev(char* text);

void int2Char(int value, char* buffer, int size);
void int2CharU(unsigned int value, char* buffer, int size);

// High half of the byte into high, low half into low, as upper-case hexadecimal digits.
void byteToHex(unsigned char byte, char& high, char& low);
// Whole bytes, leading zero bytes left out: 0 gives 00, 0x100 gives 0100, -1 gives FFFFFFFF.
void int2CharHex(int value, char* buffer, int size);
// Without leading zeros; a negative value gives its 32 digits of two's complement.
void int2CharBase2(int value, char* buffer, int size);

void assignConstStr(char* destination, const char* source);

#endif
