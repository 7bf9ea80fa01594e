#include "platform/crash/SymbolTable.h"

extern "C" {
// From the linker script: the bounds of the section .symbol_table, equal where it is empty.
extern const unsigned char __symbol_table_start[];
extern const unsigned char __symbol_table_end[];
}

unsigned int SymbolTable::word(unsigned int index) const
{
    // Byte by byte: nothing is assumed of the table's alignment.
    const unsigned char* bytes = start + 4 * index;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned int>(bytes[3]) << 24;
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

const char* SymbolTable::find(unsigned int address, unsigned int& offset)
{
    // As numbers: the two symbols are not one array to the compiler.
    unsigned long start = reinterpret_cast<unsigned long>(__symbol_table_start);
    unsigned long end = reinterpret_cast<unsigned long>(__symbol_table_end);
    unsigned int length = end > start ? static_cast<unsigned int>(end - start) : 0;
    return SymbolTable(__symbol_table_start, length).lookup(address, offset);
}
