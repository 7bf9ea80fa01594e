/*
 * Drives the text channel against a fake machine and compares text memory, attributes and the
 * cursor position with what each call should leave behind. The write tests cover empty, null and
 * counted input and the control characters. The blue screen tests share expectBlueScreen, which
 * checks all the cells and the cursor at once. Many tests fill the screen with letters first, so
 * that leftovers or unwanted changes become visible.
 */
#include "device/CgaChannel.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <climits>
#include <string>
#include <vector>

namespace
{

const int COLUMNS = CgaScreen::COLUMNS;
const int ROWS = CgaScreen::ROWS;
const int CELLS = COLUMNS * ROWS;
const unsigned int WHITE_ON_BLUE = 0x1F;
const CgaAttr RED_ON_BLUE(CgaAttr::RED, CgaAttr::BLUE, false);

// All 2000 character bytes in a row, for texts that wrap across rows.
std::string screenText()
{
    std::string text;
    for (const std::string& row : fake::screenRows()) {
        text += row;
    }
    return text;
}

// A blue screen whose text has no line breaks: the text from the first cell on, every other
// character byte 0, every attribute white on blue, the cursor right behind the text.
void expectBlueScreen(const std::string& text)
{
    // The text must not exceed 2000 characters: the subtraction is unsigned and would wrap to a
    // huge length.
    std::string expected = text + std::string(CELLS - text.size(), '\0');
    EXPECT_EQ(expected, screenText());
    for (int cell = 0; cell < CELLS; ++cell) {
        ASSERT_EQ(WHITE_ON_BLUE, fake::cellAttribute(cell % COLUMNS, cell / COLUMNS))
            << "cell " << cell;
    }
    EXPECT_EQ(text.size(), fake::cursorPosition());
}

// Rows full of distinct letters, so that any change shows.
void fillRows(CgaChannel& channel)
{
    // Showing the letter in the last cell scrolls the screen, so afterwards row 0 begins with 'B'
    // and row 24 is blank. Tests therefore take their reference copy after this call, not from the
    // formula.
    for (int row = 0; row < ROWS; ++row) {
        channel.setCursor(0, row);
        for (int column = 0; column < COLUMNS; ++column) {
            channel.show(static_cast<char>('A' + (row + column) % 26));
        }
    }
}

class CgaChannelTest : public FakeMachineTest
{
protected:
    std::vector<unsigned char> snapshot()
    {
        return std::vector<unsigned char>(fake::textMemory(), fake::textMemory() + 2 * CELLS);
    }
};

TEST_F(CgaChannelTest, ConstructionClearsAndKeepsTheGivenAttribute)
{
    fake::textMemory()[0] = 'q';
    // Clearing uses white on black whatever attribute is passed in; the given one first appears
    // with the next character written.
    CgaChannel channel(RED_ON_BLUE);
    EXPECT_EQ(std::string(CELLS, ' '), screenText());
    EXPECT_EQ(0x0Fu, fake::cellAttribute(0, 0));
    EXPECT_EQ(0u, fake::cursorPosition());
    char text[] = "x";
    channel.write(text);
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::cellAttribute(0, 0));
}

TEST_F(CgaChannelTest, EmptyAndNullWritesChangeNothing)
{
    CgaChannel channel;
    fillRows(channel);
    channel.setCursor(3, 4);
    // A copy of the 4000 bytes, characters and attributes, so later output cannot alter the
    // reference.
    std::vector<unsigned char> before = snapshot();
    char empty[] = "";
    char text[] = "abc";
    EXPECT_EQ(0, channel.write(empty));
    EXPECT_EQ(0, channel.write(text, 0));
    EXPECT_EQ(0, channel.write(text, -1));
    // Without a count a null text is ignored; with a positive count it leads to a blue screen, as
    // the last test shows.
    EXPECT_EQ(0, channel.write(nullptr));
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(4u * COLUMNS + 3, fake::cursorPosition());
}

TEST_F(CgaChannelTest, CarriageReturnRewritesTheRowFromColumnZero)
{
    CgaChannel channel;
    fillRows(channel);
    std::string row7 = fake::screenRow(7);
    channel.setCursor(30, 7);
    // Each carriage return goes back to column 0 of the same row, so the four strokes overwrite
    // one another. Only the final '/' remains, and the cursor stands at 7 * 80 + 1 = 561.
    char spinner[] = "\r|\r\\\r-\r/";
    EXPECT_EQ(0, channel.write(spinner));
    EXPECT_EQ("/" + row7.substr(1), fake::screenRow(7));
    EXPECT_EQ(7u * COLUMNS + 1, fake::cursorPosition());

    channel.setCursor(0, 9);
    char overwrite[] = "hello world\rHE";
    channel.write(overwrite);
    EXPECT_EQ("HEllo world" + fake::screenRow(9).substr(11), fake::screenRow(9));
    EXPECT_EQ(9u * COLUMNS + 2, fake::cursorPosition());
}

TEST_F(CgaChannelTest, LineFeedMovesDownOrScrollsOnTheLastRow)
{
    CgaChannel channel;
    fillRows(channel);
    std::vector<std::string> before = fake::screenRows();
    channel.setCursor(40, 10);
    char lineFeed[] = "\n";
    channel.write(lineFeed);
    EXPECT_EQ(11u * COLUMNS, fake::cursorPosition());
    EXPECT_EQ(before, fake::screenRows());

    // Set before the line feed because the row that scrolls in is blanked with the current
    // attribute.
    channel.setAttr(RED_ON_BLUE);
    channel.setCursor(40, 24);
    channel.write(lineFeed);
    EXPECT_EQ(24u * COLUMNS, fake::cursorPosition());
    std::vector<std::string> after = fake::screenRows();
    for (int row = 0; row < ROWS - 1; ++row) {
        EXPECT_EQ(before[row + 1], after[row]) << "row " << row;
    }
    EXPECT_EQ(std::string(COLUMNS, ' '), after[24]);
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::cellAttribute(79, 24));
}

TEST_F(CgaChannelTest, CountedWriteHandsNulToTheScreenAndGoesOn)
{
    CgaChannel channel;
    // The count decides the length, not the NUL. The NUL takes up no cell, so 'b' lands in column
    // 1 right behind 'a'.
    char text[] = {'a', '\0', 'b'};
    EXPECT_EQ(0, channel.write(text, 3));
    EXPECT_EQ("ab" + std::string(COLUMNS - 2, ' '), fake::screenRow(0));
    EXPECT_EQ(2u, fake::cursorPosition());
}

TEST_F(CgaChannelTest, BlueScreenShowsItsTextOnAWhiteOnBlueScreen)
{
    // NO_NUMBER drops only the digits and keeps the space before the colon. A null message reads
    // like an empty one.
    const struct {
        int number;
        const char* message;
        std::string text;
    } cases[] = {
        {CgaChannel::NO_NUMBER, "X", "Error : X"},
        {0, "X", "Error 0: X"},
        {-5, "Disk", "Error -5: Disk"},
        {INT_MIN, "m", "Error -2147483648: m"},
        {7, "", "Error 7: "},
        {7, nullptr, "Error 7: "},
    };
    for (const auto& c : cases) {
        fake::reset();
        CgaChannel channel;
        // Old letters on the screen prove that the blue screen replaces every cell and not just
        // those under its text.
        fillRows(channel);
        channel.blueScreen(c.number, c.message);
        expectBlueScreen(c.text);
    }

    fake::reset();
    CgaChannel channel;
    channel.blueScreen("X");
    expectBlueScreen("Error : X");
    fake::reset();
    CgaChannel nullMessage;
    nullMessage.blueScreen(nullptr);
    expectBlueScreen("Error : ");
}

TEST_F(CgaChannelTest, BlueScreenClearsBlinkAndLeavesWhiteOnBlueForLaterOutput)
{
    CgaChannel channel(CgaAttr(CgaAttr::YELLOW, CgaAttr::RED, true));
    channel.blueScreen(3, "Fault");
    expectBlueScreen("Error 3: Fault");
    char more[] = " at 0x00001000";
    // Continues directly behind the message, which works only if blueScreen leaves both the cursor
    // and its own attribute in place.
    channel.write(more);
    expectBlueScreen("Error 3: Fault at 0x00001000");
}

TEST_F(CgaChannelTest, BlueScreenMessageBreaksLines)
{
    CgaChannel channel;
    channel.blueScreen("a\nb");
    // "Error : a" takes 9 cells; the line feed leaves the rest of the row at 0 and puts 'b' into
    // cell 80, with the cursor at 81.
    EXPECT_EQ(std::string("Error : a") + std::string(COLUMNS - 9, '\0'), fake::screenRow(0));
    EXPECT_EQ("b" + std::string(COLUMNS - 1, '\0'), fake::screenRow(1));
    EXPECT_EQ(1u * COLUMNS + 1, fake::cursorPosition());
}

TEST_F(CgaChannelTest, BlueScreenTextIsCutAfter511Characters)
{
    // The limit covers prefix and message together: 8 + 503 = 511 without a number, and 19 + 492 =
    // 511 with the longest number. 503 and 492 are thus the longest messages shown whole.
    const struct {
        int number;
        int messageLength;
        std::string prefix;
        int shownOfMessage;
    } cases[] = {
        {CgaChannel::NO_NUMBER, 503, "Error : ", 503},
        {CgaChannel::NO_NUMBER, 504, "Error : ", 503},
        {CgaChannel::NO_NUMBER, 2000, "Error : ", 503},
        {INT_MIN, 492, "Error -2147483648: ", 492},
        {INT_MIN, 700, "Error -2147483648: ", 492},
    };
    for (const auto& c : cases) {
        fake::reset();
        CgaChannel channel;
        std::string message;
        for (int i = 0; i < c.messageLength; ++i) {
            message += static_cast<char>('a' + i % 26);
        }
        channel.blueScreen(c.number, message.c_str());
        expectBlueScreen(c.prefix + message.substr(0, c.shownOfMessage));
    }
}

TEST_F(CgaChannelTest, WriteOfNullShowsErrorOne)
{
    CgaChannel channel;
    EXPECT_EQ(0, channel.write(nullptr, 5));
    // The 1 is the error number and "Error " the message, hence the word appears twice.
    expectBlueScreen("Error 1: Error ");
}

} // namespace
