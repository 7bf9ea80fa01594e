#include "platform/crash/SymbolTable.h"

extern "C" {
// From the linker script: the bounds of the section .symbol_table, equal where it is empty.
extern const unsigned char __symbol_table_start[];
extern const unsigned char __symbol_table_end[];
}

unsigned int SymbolTable::word(unsigned int index) const
{
    return wordAt(4 * index);
}

unsigned int SymbolTable::wordAt(unsigned int byteOffset) const
{
    // Byte by byte: nothing is assumed of the table's alignment.
    const unsigned char* bytes = start + byteOffset;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned int>(bytes[3]) << 24;
}

const char* SymbolTable::text(unsigned int byteOffset) const
{
    if (byteOffset >= length) {
        return nullptr;
    }
    unsigned int end = length - byteOffset;
    if (end > NAME_LENGTH + 1) {
        end = NAME_LENGTH + 1;
    }
    for (unsigned int index = 0; index < end; ++index) {
        if (start[byteOffset + index] == '\0') {
            return reinterpret_cast<const char*>(start + byteOffset);
        }
    }
    return nullptr;
}

const char* SymbolTable::lookup(unsigned int address, unsigned int& offset) const
{
    offset = 0;
    if (length < 4) {
        return nullptr;
    }
    // Compared as a count of entries, never multiplied: a damaged count cannot overflow.
    unsigned int count = word(0);
    if (count > (length - 4) / (4 * ENTRY_WORDS)) {
        return nullptr;
    }
    // The last entry that starts at or below address.
    unsigned int low = 0;
    unsigned int high = count;
    while (low < high) {
        unsigned int middle = low + (high - low) / 2;
        if (word(1 + middle * ENTRY_WORDS) <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) {
        return nullptr;
    }
    unsigned int entry = 1 + (low - 1) * ENTRY_WORDS;
    unsigned int distance = address - word(entry);
    if (distance >= word(entry + 1)) {
        return nullptr;
    }
    unsigned int names = 4 + count * 4 * ENTRY_WORDS;
    unsigned int nameOffset = word(entry + 2);
    if (nameOffset >= length - names) {
        return nullptr;
    }
    const char* name = reinterpret_cast<const char*>(start + names + nameOffset);
    unsigned int end = length - names - nameOffset;
    if (end > NAME_LENGTH + 1) {
        end = NAME_LENGTH + 1;
    }
    for (unsigned int index = 0; index < end; ++index) {
        if (name[index] == '\0') {
            offset = distance;
            return name;
        }
    }
    return nullptr;
}

const char* SymbolTable::place(unsigned int address, const char*& file, unsigned int& line) const
{
    file = nullptr;
    line = 0;
    unsigned int offset = 0;
    // Only inside a function of the table: the last place before a gap says nothing of it.
    if (length < 8 || lookup(address, offset) == nullptr) {
        return nullptr;
    }
    // Every count is compared with what is left, never multiplied: damage cannot overflow.
    unsigned int places = wordAt(length - 4);
    if (places > length - 8 || places % 4 != 0) {
        return nullptr;
    }
    unsigned int count = wordAt(places);
    unsigned int entries = places + 4;
    if (count == 0 || count > (length - 4 - entries) / 8) {
        return nullptr;
    }
    unsigned int low = 0;
    unsigned int high = count;
    while (low < high) {
        unsigned int middle = low + (high - low) / 2;
        if (wordAt(entries + 8 * middle) <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) {
        return nullptr;
    }
    unsigned int lineAndPair = wordAt(entries + 8 * (low - 1) + 4);
    unsigned int pair = lineAndPair >> 16;
    unsigned int pairs = entries + 8 * count;
    unsigned int pairCount = wordAt(pairs);
    if (pairCount > (length - 4 - pairs - 4) / 8 || pair >= pairCount) {
        return nullptr;
    }
    unsigned int strings = pairs + 4 + 8 * pairCount;
    unsigned int functionOffset = wordAt(pairs + 4 + 8 * pair);
    unsigned int fileOffset = wordAt(pairs + 8 + 8 * pair);
    if (functionOffset >= length - strings || fileOffset >= length - strings) {
        return nullptr;
    }
    const char* function = text(strings + functionOffset);
    const char* fileName = text(strings + fileOffset);
    if (function == nullptr || fileName == nullptr) {
        return nullptr;
    }
    // Line 0 marks the end of a run of code: what follows it has no place.
    if ((lineAndPair & 0xFFFF) == 0) {
        return nullptr;
    }
    file = fileName;
    line = lineAndPair & 0xFFFF;
    return function;
}

SymbolTable SymbolTable::image()
{
    // As numbers: the two symbols are not one array to the compiler.
    unsigned long start = reinterpret_cast<unsigned long>(__symbol_table_start);
    unsigned long end = reinterpret_cast<unsigned long>(__symbol_table_end);
    unsigned int length = end > start ? static_cast<unsigned int>(end - start) : 0;
    return SymbolTable(__symbol_table_start, length);
}

const char* SymbolTable::find(unsigned int address, unsigned int& offset)
{
    return image().lookup(address, offset);
}
