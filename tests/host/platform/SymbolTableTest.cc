#include "platform/boot/SymbolTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The table that tools/symboltable.py makes of symbolTableFixture.txt, between these labels.
extern "C" {
extern const unsigned char __symbol_table_start[];
extern const unsigned char __symbol_table_end[];
}

namespace
{

unsigned int fixtureLength()
{
    return static_cast<unsigned int>(__symbol_table_end - __symbol_table_start);
}

// "name+offset" as the lookup found it, or "" for nothing.
std::string found(const SymbolTable& table, unsigned int address)
{
    unsigned int offset = 12345;
    const char* name = table.lookup(address, offset);
    if (name == nullptr) {
        EXPECT_EQ(offset, 0u);
        return "";
    }
    return std::string(name) + "+" + std::to_string(offset);
}

TEST(SymbolTableTest, FindsTheFunctionThatHoldsAnAddress)
{
    struct Case {
        unsigned int address;
        const char* expected;
    };
    const Case cases[] = {
        {0x0, ""},
        {0xFFF, ""},
        // A label of type function at the start of a sized one: the sized one names it.
        {0x1000, "Gate::handle()+0"},
        {0x100F, "Gate::handle()+15"},
        // Between two functions.
        {0x1010, ""},
        {0x101F, ""},
        {0x1023, "Gate::handle() [clone .cold]+3"},
        {0x1024, ""},
        // Listed after the sized function that ends last, as nm's order by name may put it.
        {0x1028, "Clock::handle()+0"},
        {0x102C, ""},
        // A function without a size reaches to the next function; a plain label inside it
        // (return_label) is no function.
        {0x1030, "interrupt_common+0"},
        {0x1036, "interrupt_common+6"},
        {0x103F, "interrupt_common+15"},
        {0x1044, "operator|(Flags, Flags)+4"},
        // Too long for 63 characters: without its parameter list; of a global and a local copy,
        // the global one.
        {0x1050, "Scheduler::activate+0"},
        // The last function, without a size: to the end of the sized one that ends last,
        // whichever the listing names last.
        {0x1069, "unsized_last+1"},
        {0x106F, "unsized_last+7"},
        // Past the last function nothing; an object with a size is named too (a stack that is a
        // plain array, for the warning about it), the compiler's markers are not.
        {0x1070, ""},
        {0x2000, "digits+0"},
        {0x2010, "digits+16"},
        {0x2011, ""},
        {0x7861, ""},
        {0xFFFFFFFF, ""},
    };
    SymbolTable fixture(__symbol_table_start, fixtureLength());
    for (const Case& c : cases) {
        EXPECT_EQ(found(fixture, c.address), c.expected) << std::hex << c.address;
        unsigned int offset = 0;
        const char* name = SymbolTable::find(c.address, offset);
        EXPECT_EQ(name == nullptr ? "" : std::string(name) + "+" + std::to_string(offset),
                  c.expected)
            << "the image's own table, at " << std::hex << c.address;
    }
}

TEST(SymbolTableTest, AnEmptyTableFindsNothing)
{
    const unsigned char empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(found(SymbolTable(nullptr, 0), 0x1000), "");
    EXPECT_EQ(found(SymbolTable(empty, 4), 0x1000), "");
    EXPECT_EQ(found(SymbolTable(empty, 3), 0x1000), "");
}

// A table whose length cuts it anywhere finds nothing it cannot read in full: a count that
// does not fit, or a name without its end. Each cut is copied into a buffer of exactly its
// length, so that a read past it shows under AddressSanitizer or valgrind.
TEST(SymbolTableTest, ADamagedLengthReadsOnlyInsideTheTable)
{
    const unsigned int length = fixtureLength();
    // The end of the last name, after which only the places (none here) follow.
    const std::string whole(__symbol_table_start, __symbol_table_start + length);
    const unsigned int lastNameEnd = whole.find(std::string("unsized_last") + '\0') + 12;
    for (unsigned int cut = 0; cut < length; ++cut) {
        std::vector<unsigned char> bytes(__symbol_table_start, __symbol_table_start + cut);
        SymbolTable table(bytes.data(), cut);
        std::string name = found(table, 0x1069);
        // A cut before the last name's zero byte loses its end.
        if (cut <= lastNameEnd) {
            EXPECT_EQ(name, "") << "cut at " << cut;
        }
        // The places of a cut table: none of them (the fixture has none) and no read outside.
        const char* file = "";
        unsigned int line = 1;
        EXPECT_EQ(table.place(0x1000, file, line), nullptr) << "cut at " << cut;
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(line, 0u);
        std::string first = found(table, 0x1000);
        if (!first.empty()) {
            EXPECT_EQ(first, "Gate::handle()+0");
            // The first name's zero byte lies inside the cut.
            EXPECT_GE(cut, 4u + 6 * 12 + std::strlen("Gate::handle()") + 1);
        }
    }
}

// Damaged words in a table of the right length: whatever a lookup finds, name and end lie
// inside the table; where the count cannot fit or the first entry's name starts past the end,
// nothing at the first function.
TEST(SymbolTableTest, ADamagedCountOrNameOffsetReadsOnlyInsideTheTable)
{
    const std::vector<unsigned char> intact(__symbol_table_start, __symbol_table_end);
    const unsigned int length = static_cast<unsigned int>(intact.size());
    const unsigned int fitting = (length - 4) / 12;
    const unsigned int names = length - (4 + 6 * 12);
    struct Case {
        unsigned int word;
        unsigned int value;
        bool findsNothing;
    };
    const Case cases[] = {
        // The count: one too many, one whose product with 12 wraps round to 8, the largest.
        {0, fitting + 1, true},
        {0, 0x15555556, true},
        {0, 0xFFFFFFFF, true},
        // Counts that fit: the entries and names shift under each other.
        {0, fitting, false},
        {0, 2, false},
        // The first entry's name offset: past the names, and at the last name's zero byte.
        {3, names, true},
        {3, 0xFFFFFFFF, true},
        {3, names - 1, false},
        // The first entry's size.
        {2, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = intact;
        for (int byte = 0; byte < 4; ++byte) {
            bytes[4 * c.word + byte] = static_cast<unsigned char>(c.value >> (8 * byte));
        }
        SymbolTable table(bytes.data(), length);
        for (unsigned int address : {0x1000u, 0x1030u, 0x1069u, 0x5000u}) {
            unsigned int offset = 0;
            const char* name = table.lookup(address, offset);
            if (name == nullptr) {
                continue;
            }
            EXPECT_FALSE(c.findsNothing && address == 0x1000) << c.word << " " << c.value;
            const unsigned char* first = reinterpret_cast<const unsigned char*>(name);
            ASSERT_GE(first, bytes.data());
            ASSERT_LT(first, bytes.data() + length);
            EXPECT_NE(std::memchr(first, 0, bytes.data() + length - first), nullptr);
        }
    }
}

} // namespace
