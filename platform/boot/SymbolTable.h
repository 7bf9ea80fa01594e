#ifndef PLATFORM_SYMBOLTABLE_H
#define PLATFORM_SYMBOLTABLE_H

// The names of an image's functions, for a crash to say where it happened without any tool
// outside the machine. The build links every image twice and puts the table of the first
// link's functions (tools/symboltable.py) into the second, in the section .symbol_table after
// everything else the image loads, so that no other address moves; paging maps it read-only.
//
// Layout, in 32-bit words: the count of entries; the entries (start address, size in bytes,
// offset of the name), sorted by address, one per address; then the names, each ending in a
// zero byte, at most NAME_LENGTH characters, the offsets counted from the first name. Names
// are demangled C++ names with their parameter lists ("PageFaultGate::handle()"); a longer one
// without its parameter list, then without its leading parts, so that the function's own name
// is kept (tools/symboltable.py, table_name). Then the
// places, for a crash to name the innermost function, inlined or not, and its source line
// (tools/symboltable.py says their layout); the table's last word is their offset.
//
// A lookup reads nothing outside the table's bytes, whatever they hold: a count that does not
// fit the length or a name that does not end inside the table finds nothing, and an empty
// table (the first link's) finds nothing either.
class SymbolTable
{
public:
    static const unsigned int NAME_LENGTH = 63;

    // The table in the bytes [start, start + length).
    SymbolTable(const unsigned char* start, unsigned int length) : start(start), length(length) {}

    // The name of the function that holds address, and in offset how far into it address
    // lies; null, with offset 0, if no function of the table holds it.
    const char* lookup(unsigned int address, unsigned int& offset) const;

    // lookup in the image's own table.
    static const char* find(unsigned int address, unsigned int& offset);

    // The innermost function whose code holds address where it was inlined into another (else
    // the empty text), with its file (relative to the checkout) and line; null, with file null
    // and line 0, where the places say nothing (past the end of a run of code among them).
    const char* place(unsigned int address, const char*& file, unsigned int& line) const;

    // The image's own table.
    static SymbolTable image();

private:
    static const unsigned int ENTRY_WORDS = 3;

    unsigned int word(unsigned int index) const;
    unsigned int wordAt(unsigned int byteOffset) const;
    // The text at byte offset of the table if it ends inside the table within NAME_LENGTH.
    const char* text(unsigned int byteOffset) const;

    const unsigned char* start;
    unsigned int length;
};

#endif
