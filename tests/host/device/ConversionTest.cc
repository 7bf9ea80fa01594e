/*
 * Tests the number-to-text conversions and the small string helpers that go with them. Each number
 * is converted into a buffer prefilled with a marker character, so a test sees both the resulting
 * text and any byte written too far. The decimal conversions take a buffer size and must stay
 * within it, while the hexadecimal and base two tests check the first byte behind the longest
 * possible result. Null pointers are passed to several functions, which must simply return.
 */
#include "device/conversion.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

// Larger than the longest text, 32 binary digits and the NUL, which leaves marker bytes to check
// behind it.
const int BUFFER = 48;
const char UNTOUCHED = 'X';

// The value is a long long so that one table type covers both int and the full unsigned range;
// size counts the terminating NUL.
struct Decimal {
    long long value;
    int size;
    const char* expected; // null: nothing written at all
};

// Runs one decimal conversion into a buffer full of UNTOUCHED and checks the text and that
// nothing was written beyond the given size.
template <typename Convert> void expectDecimal(Convert convert, const Decimal& c)
{
    char buffer[BUFFER];
    std::memset(buffer, UNTOUCHED, sizeof buffer);
    convert(c.value, buffer, c.size);
    if (c.expected == nullptr) {
        EXPECT_EQ(std::string(BUFFER, UNTOUCHED), std::string(buffer, BUFFER)) << c.value;
        return;
    }
    EXPECT_STREQ(c.expected, buffer) << c.value << " size " << c.size;
    for (int i = c.size; i < BUFFER; ++i) {
        ASSERT_EQ(UNTOUCHED, buffer[i]) << c.value << " size " << c.size << " wrote " << i;
    }
}

TEST(ConversionTest, SignedDecimalKeepsWithinTheBuffer)
{
    // A short buffer keeps the last digits: 12345 in 4 bytes gives "345". The sign goes first, so
    // -123 needs 5 bytes to keep it. INT_MIN is different: in fewer than its full 12 bytes, here
    // 11, it gives an empty text instead of its digits.
    const Decimal cases[] = {
        {0, 1, ""},
        {0, 2, "0"},
        {7, 2, "7"},
        {-7, 3, "-7"},
        {INT_MIN, 12, "-2147483648"},
        {INT_MIN, 11, ""},
        {INT_MIN, 40, "-2147483648"},
        {INT_MAX, 11, "2147483647"},
        {12345, 4, "345"},
        {-123, 4, "123"},
        {-123, 5, "-123"},
        {-1000000, 12, "-1000000"},
        {42, 0, nullptr},
        {42, -1, nullptr},
    };
    for (const Decimal& c : cases) {
        expectDecimal([](long long v, char* b, int s) { int2Char(static_cast<int>(v), b, s); }, c);
    }
    int2Char(5, nullptr, 10);
}

TEST(ConversionTest, UnsignedDecimalKeepsWithinTheBuffer)
{
    // Values above INT_MAX must come out without a sign, and cutting again keeps the low digits:
    // 4294967295 in 5 bytes gives "7295".
    const Decimal cases[] = {
        {0, 1, ""},
        {0, 2, "0"},
        {10, 3, "10"},
        {4294967295LL, 11, "4294967295"},
        {4294967295LL, 5, "7295"},
        {2147483648LL, 12, "2147483648"},
        {42, 0, nullptr},
        {42, -5, nullptr},
    };
    for (const Decimal& c : cases) {
        expectDecimal(
            [](long long v, char* b, int s) { int2CharU(static_cast<unsigned int>(v), b, s); }, c);
    }
    int2CharU(5, nullptr, 10);
}

TEST(ConversionTest, ByteToHexWritesTwoUpperCaseDigits)
{
    const struct {
        unsigned char byte;
        char high;
        char low;
    } cases[] = {{0x0F, '0', 'F'}, {0xA0, 'A', '0'}, {0x00, '0', '0'},
                 {0xFF, 'F', 'F'}, {0x5C, '5', 'C'}, {0x9B, '9', 'B'}};
    for (const auto& c : cases) {
        char digits[3] = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        byteToHex(c.byte, digits[0], digits[1]);
        EXPECT_EQ(c.high, digits[0]) << int(c.byte);
        EXPECT_EQ(c.low, digits[1]) << int(c.byte);
        EXPECT_EQ(UNTOUCHED, digits[2]);
    }
}

struct Text {
    int value;
    const char* expected;
};

TEST(ConversionTest, HexadecimalInWholeBytes)
{
    // Digits come in pairs: 0x100 needs two bytes and gives "0100". Leading zero bytes are
    // dropped, inner ones stay, as in "010000". Negative values show their 32-bit pattern, not a
    // minus sign.
    const Text cases[] = {
        {0, "00"},
        {1, "01"},
        {0xAB, "AB"},
        {0x100, "0100"},
        {0x10000, "010000"},
        {0xFF00FF, "FF00FF"},
        {0x12345678, "12345678"},
        {-1, "FFFFFFFF"},
        {INT_MIN, "80000000"},
        {INT_MAX, "7FFFFFFF"},
    };
    for (const Text& c : cases) {
        char buffer[BUFFER];
        std::memset(buffer, UNTOUCHED, sizeof buffer);
        int2CharHex(c.value, buffer, 0);
        EXPECT_STREQ(c.expected, buffer) << c.value;
        // Eight digits and the NUL fill indexes 0 to 8, so 9 must stay untouched.
        EXPECT_EQ(UNTOUCHED, buffer[9]);
    }
}

TEST(ConversionTest, BaseTwoWithoutLeadingZeros)
{
    // Unlike the hexadecimal form there is no padding: 5 gives "101", and zero still gives one
    // digit.
    const Text cases[] = {
        {0, "0"},
        {1, "1"},
        {5, "101"},
        {0x80, "10000000"},
        {INT_MAX, "1111111111111111111111111111111"},
        {-1, "11111111111111111111111111111111"},
        {-2, "11111111111111111111111111111110"},
        {INT_MIN, "10000000000000000000000000000000"},
    };
    for (const Text& c : cases) {
        char buffer[BUFFER];
        std::memset(buffer, UNTOUCHED, sizeof buffer);
        int2CharBase2(c.value, buffer, 0);
        EXPECT_STREQ(c.expected, buffer) << c.value;
        // 32 digits and the NUL end at index 32.
        EXPECT_EQ(UNTOUCHED, buffer[33]);
    }
}

TEST(ConversionTest, StringHelpers)
{
    char empty[] = "";
    char word[] = "abc";
    EXPECT_EQ(0, helper_strlen(nullptr));
    EXPECT_EQ(0, helper_strlen(empty));
    EXPECT_EQ(3, helper_strlen(word));

    char destination[16] = "";
    // With markers behind the empty string, helper_strcat has to write the terminating NUL itself.
    std::memset(destination + 1, UNTOUCHED, sizeof destination - 1);
    helper_strcat(destination, word);
    EXPECT_STREQ("abc", destination);
    helper_strcat(destination, empty);
    EXPECT_STREQ("abc", destination);
    helper_strcat(destination, word);
    EXPECT_STREQ("abcabc", destination);
    EXPECT_EQ(UNTOUCHED, destination[7]);
    helper_strcat(nullptr, word);
    helper_strcat(destination, nullptr);
    EXPECT_STREQ("abcabc", destination);

    const struct {
        const char* text;
        // Covers empty, single, even and odd lengths; with an odd length the middle character
        // stays in place.
        const char* reversed;
    } reversals[] = {{"", ""}, {"x", "x"}, {"ab", "ba"}, {"abcd", "dcba"}, {"abcde", "edcba"}};
    for (const auto& r : reversals) {
        char text[8];
        std::strcpy(text, r.text);
        helper_strrev(text);
        EXPECT_STREQ(r.reversed, text) << r.text;
    }
    helper_strrev(nullptr);

    char copy[8] = "old";
    assignConstStr(copy, "");
    EXPECT_STREQ("", copy);
    // Seven characters and the NUL fill the 8 bytes exactly.
    assignConstStr(copy, "new one");
    EXPECT_STREQ("new one", copy);
}

} // namespace
