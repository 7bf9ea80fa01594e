/*
 * Tests the screen driver through the fake machine's text memory, CRT registers and port log. Most
 * tests paint a pattern that identifies each row, make one or a few calls, and then check which
 * rows moved, which were blanked and where the cursor went. The cursor lives in the CRT registers
 * as one linear position, row * 80 + column, so tests can also set it from outside through
 * placeCursor. Two rules run through the cases: show makes the attribute it is given current when
 * it writes a cell, and a row that scrolls in is blanked with the current attribute.
 */
#include "device/CgaScreen.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

const int COLUMNS = CgaScreen::COLUMNS;
const int ROWS = CgaScreen::ROWS;
// 80 columns * 25 rows * 2 bytes, the character followed by its attribute.
const int SCREEN_BYTES = 4000;
const CgaAttr NEUTRAL(CgaAttr::WHITE, CgaAttr::BLACK, false);
const CgaAttr RED_ON_BLUE(CgaAttr::RED, CgaAttr::BLUE, false);
const CgaAttr GREEN_ON_CYAN(CgaAttr::GREEN, CgaAttr::CYAN, false);

struct Position {
    int column;
    int row;
};

// EXPECT_EQ on positions needs this comparison, and the stream operator below makes a failure
// print as "(column, row)".
bool operator==(const Position& a, const Position& b)
{
    return a.column == b.column && a.row == b.row;
}

std::ostream& operator<<(std::ostream& stream, const Position& p)
{
    return stream << "(" << p.column << ", " << p.row << ")";
}

// Splits the linear position again: 965 becomes column 5, row 12.
Position cursor()
{
    unsigned int position = fake::cursorPosition();
    return {static_cast<int>(position % COLUMNS), static_cast<int>(position / COLUMNS)};
}

// Register 14 takes the high byte and 15 the low byte. Writing them directly lets a test start
// from positions off the screen without relying on setCursor.
void placeCursor(unsigned int position)
{
    fake::setCrtRegister(14, position >> 8);
    fake::setCrtRegister(15, position & 0xFF);
}

std::vector<unsigned char> snapshot()
{
    return std::vector<unsigned char>(fake::textMemory(), fake::textMemory() + SCREEN_BYTES);
}

// Every cell different from its neighbours and every row different from the others: the
// character names the row ('a' + row), the attribute the column and row.
void paintPattern()
{
    // Row 2, column 3 gets 'c' and attribute 2 * 7 + 3 = 17. The largest attribute, 24 * 7 + 79 =
    // 247, still fits a byte, so no value wraps.
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            fake::textMemory()[2 * (row * COLUMNS + column)] =
                static_cast<unsigned char>('a' + row);
            fake::textMemory()[2 * (row * COLUMNS + column) + 1] =
                static_cast<unsigned char>(row * 7 + column);
        }
    }
}

unsigned int patternAttribute(int column, int row)
{
    return static_cast<unsigned char>(row * 7 + column);
}

void expectRowBlank(int row, unsigned int attribute)
{
    EXPECT_EQ(std::string(COLUMNS, ' '), fake::screenRow(row)) << "row " << row;
    for (int column = 0; column < COLUMNS; ++column) {
        EXPECT_EQ(attribute, fake::cellAttribute(column, row)) << "column " << column;
    }
}

// Rows from..to of the screen show the pattern's rows shifted up by the given number of rows.
void expectPatternRows(int from, int to, int shift)
{
    // The rows looked up must exist in the pattern, so to + shift may be 24 at most: after one
    // scroll only rows 0 to 23 can be checked.
    for (int row = from; row <= to; ++row) {
        EXPECT_EQ(std::string(COLUMNS, static_cast<char>('a' + row + shift)), fake::screenRow(row))
            << "row " << row;
        for (int column = 0; column < COLUMNS; ++column) {
            ASSERT_EQ(patternAttribute(column, row + shift), fake::cellAttribute(column, row))
                << "column " << column << " row " << row;
        }
    }
}

using CgaScreenTest = FakeMachineTest;

TEST_F(CgaScreenTest, ConstructionClearsWhiteOnBlackAndHomesTheCursor)
{
    // A dirty screen and a displaced cursor, so the constructor has to do the clearing and homing
    // itself.
    paintPattern();
    placeCursor(1234);
    CgaScreen screen(RED_ON_BLUE);
    for (int row = 0; row < ROWS; ++row) {
        expectRowBlank(row, 0x0F);
    }
    EXPECT_EQ((Position{0, 0}), cursor());
    screen.show('x');
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::cellAttribute(0, 0));

    fake::reset();
    CgaScreen plain;
    plain.show('x');
    EXPECT_EQ(0x0Fu, fake::cellAttribute(0, 0));
}

TEST_F(CgaScreenTest, SetCursorSelectsAndWritesLowByteFirst)
{
    CgaScreen screen;
    // The constructor already moves the cursor; without this its port accesses would be in the log
    // too.
    fake::clearPortLog();
    screen.setCursor(5, 12);
    // 12 * 80 + 5 = 965 = 0x03C5. Port 0x3D4 selects the register, then 0x3D5 takes its byte: 0xC5
    // for register 15, 0x03 for 14.
    const std::vector<fake::PortAccess> expected = {
        {true, 0x3D4, 15}, {true, 0x3D5, 0xC5}, {true, 0x3D4, 14}, {true, 0x3D5, 0x03}};
    EXPECT_EQ(expected, fake::portLog());
    EXPECT_EQ(965u, fake::cursorPosition());
}

TEST_F(CgaScreenTest, GetCursorSelectsAndReadsLowByteFirst)
{
    CgaScreen screen;
    placeCursor(1999);
    fake::clearPortLog();
    int column = -1;
    int row = -1;
    screen.getCursor(column, row);
    EXPECT_EQ((Position{79, 24}), (Position{column, row}));
    // 1999 = 0x07CF; the selects are writes, the data accesses reads.
    const std::vector<fake::PortAccess> expected = {
        {true, 0x3D4, 15}, {false, 0x3D5, 0xCF}, {true, 0x3D4, 14}, {false, 0x3D5, 0x07}};
    EXPECT_EQ(expected, fake::portLog());
}

TEST_F(CgaScreenTest, CursorReadsBackAsLinearPosition)
{
    CgaScreen screen;
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            screen.setCursor(column, row);
            Position read{-1, -1};
            screen.getCursor(read.column, read.row);
            ASSERT_EQ((Position{column, row}), read);
        }
    }
    // setCursor does not clamp, and the registers hold 16 bits. Column 85 of row 3 is 325, which
    // reads back as (5, 4); -1 becomes 65535 = 819 * 80 + 15; row 820 is 65600, which wraps to 64.
    const struct {
        Position set;
        Position read;
    } cases[] = {
        {{85, 3}, {5, 4}},
        {{-1, 0}, {15, 819}},
        {{0, 820}, {64, 0}},
    };
    for (const auto& c : cases) {
        screen.setCursor(c.set.column, c.set.row);
        Position read{-1, -1};
        screen.getCursor(read.column, read.row);
        EXPECT_EQ(c.read, read) << "set " << c.set;
    }
}

TEST_F(CgaScreenTest, ShowWritesTheCellAndMakesItsAttributeCurrent)
{
    CgaScreen screen;
    screen.show('A', RED_ON_BLUE);
    EXPECT_EQ(0x41, fake::textMemory()[0]);
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::textMemory()[1]);
    EXPECT_EQ((Position{1, 0}), cursor());
    screen.show('B');
    EXPECT_EQ('B', fake::textMemory()[2]);
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::textMemory()[3]);
    EXPECT_EQ((Position{2, 0}), cursor());
    std::string expected(COLUMNS, ' ');
    expected.replace(0, 2, "AB");
    EXPECT_EQ(expected, fake::screenRow(0));
}

TEST_F(CgaScreenTest, ShowWrapsAtTheRightEdge)
{
    CgaScreen screen;
    paintPattern();
    screen.setCursor(79, 5);
    screen.show('#', GREEN_ON_CYAN);
    EXPECT_EQ('#', fake::screenRow(5)[79]);
    EXPECT_EQ(GREEN_ON_CYAN.getAttr(), fake::cellAttribute(79, 5));
    EXPECT_EQ((Position{0, 6}), cursor());
    expectPatternRows(0, 4, 0);
    expectPatternRows(6, 24, 0);
}

TEST_F(CgaScreenTest, ShowScrollsAfterTheLastCell)
{
    CgaScreen screen;
    paintPattern();
    // The cell before the last one still has room behind it: no scroll yet.
    screen.setCursor(78, 24);
    screen.show('y', GREEN_ON_CYAN);
    EXPECT_EQ((Position{79, 24}), cursor());
    expectPatternRows(0, 23, 0);
    // Restores the attribute that the first show changed in row 24, before that row is scrolled.
    paintPattern();
    screen.setCursor(79, 24);
    screen.show('#', GREEN_ON_CYAN);
    expectPatternRows(0, 22, 1);
    // The character is written before the scroll, so it ends up one row higher, at the end of the
    // old bottom row.
    EXPECT_EQ(std::string(79, 'y') + "#", fake::screenRow(23));
    EXPECT_EQ(GREEN_ON_CYAN.getAttr(), fake::cellAttribute(79, 23));
    // The attribute passed to show is already current when the scroll blanks the new row.
    expectRowBlank(24, GREEN_ON_CYAN.getAttr());
    EXPECT_EQ((Position{0, 24}), cursor());
}

// At the last row show() scrolls and then sets the cursor to column 0 of row 24 itself: the
// scroll's own cursor write, then show's, both of position 1920, and nothing after them.
TEST_F(CgaScreenTest, ShowSetsTheCursorToTheLastRowAfterItsScroll)
{
    const bool WRITE = true;
    // 1920 = 24 * 80 = 0x0780, low byte first.
    const std::vector<fake::PortAccess> cursorTo1920 = {
        {WRITE, 0x3D4, 15}, {WRITE, 0x3D5, 0x80}, {WRITE, 0x3D4, 14}, {WRITE, 0x3D5, 0x07}};
    std::vector<fake::PortAccess> twice = cursorTo1920;
    twice.insert(twice.end(), cursorTo1920.begin(), cursorTo1920.end());
    // Both ways to reach the scroll: filling the last cell and a line feed on the bottom row.
    for (char c : {'#', '\n'}) {
        SCOPED_TRACE(static_cast<int>(c));
        CgaScreen screen;
        screen.setCursor(79, 24);
        fake::clearPortLog();
        screen.show(c, GREEN_ON_CYAN);
        const std::vector<fake::PortAccess>& log = fake::portLog();
        // Guards the subtraction below, which would reach before the start of a shorter log. Only
        // the end of the log is compared, so earlier accesses such as cursor reads do not matter.
        ASSERT_GE(log.size(), twice.size());
        EXPECT_EQ(twice, std::vector<fake::PortAccess>(log.end() - twice.size(), log.end()));
    }
}

TEST_F(CgaScreenTest, LineFeedAndCarriageReturnOnlyMoveTheCursor)
{
    CgaScreen screen;
    screen.setAttr(RED_ON_BLUE);
    paintPattern();
    std::vector<unsigned char> before = snapshot();

    screen.setCursor(17, 5);
    screen.show('\n', GREEN_ON_CYAN);
    EXPECT_EQ((Position{0, 6}), cursor());
    screen.setCursor(17, 5);
    screen.show('\r', GREEN_ON_CYAN);
    EXPECT_EQ((Position{0, 5}), cursor());
    EXPECT_EQ(before, snapshot());

    // On the bottom row the new row is blank in the current attribute, not the one passed.
    screen.setCursor(17, 24);
    screen.show('\n', GREEN_ON_CYAN);
    EXPECT_EQ((Position{0, 24}), cursor());
    expectPatternRows(0, 23, 1);
    expectRowBlank(24, RED_ON_BLUE.getAttr());
}

TEST_F(CgaScreenTest, UnprintableCodesChangeNothing)
{
    CgaScreen screen;
    screen.setAttr(RED_ON_BLUE);
    paintPattern();
    std::vector<unsigned char> before = snapshot();
    for (int code = 0; code < 256; ++code) {
        // Skips the printable range from space to '~' and the two control characters that move the
        // cursor.
        if ((code >= 32 && code <= 126) || code == '\n' || code == '\r') {
            continue;
        }
        screen.setCursor(17, 5);
        // Codes from 128 on become negative where char is signed; they must be ignored all the
        // same.
        screen.show(static_cast<char>(code), GREEN_ON_CYAN);
        ASSERT_EQ((Position{17, 5}), cursor()) << "code " << code;
        ASSERT_EQ(before, snapshot()) << "code " << code;
    }
    // The ignored calls must not have made their green on cyan current either, so this character
    // still appears red on blue.
    screen.show('~');
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::cellAttribute(17, 5));
    EXPECT_EQ((Position{18, 5}), cursor());
}

TEST_F(CgaScreenTest, ScrollMovesRowsUpAndBlanksTheBottomRow)
{
    CgaScreen screen;
    screen.setAttr(GREEN_ON_CYAN);
    paintPattern();
    // Starts in mid-screen to show that scroll moves the cursor to the bottom row from wherever it
    // was.
    screen.setCursor(40, 10);
    screen.scroll();
    EXPECT_EQ((Position{0, 24}), cursor());
    expectPatternRows(0, 23, 1);
    expectRowBlank(24, GREEN_ON_CYAN.getAttr());
}

TEST_F(CgaScreenTest, ClearUsesWhiteOnBlackAndKeepsTheCurrentAttribute)
{
    CgaScreen screen;
    screen.setAttr(RED_ON_BLUE);
    paintPattern();
    screen.setCursor(40, 10);
    screen.clear();
    EXPECT_EQ((Position{0, 0}), cursor());
    for (int row = 0; row < ROWS; ++row) {
        expectRowBlank(row, 0x0F);
    }
    screen.show('x');
    EXPECT_EQ(RED_ON_BLUE.getAttr(), fake::cellAttribute(0, 0));
}

// A cursor outside the 2000 cells is first moved to column 0 of the bottom row, without
// scrolling.
TEST_F(CgaScreenTest, CursorOutsideTheScreenIsBroughtBackBeforeShowing)
{
    // 2000 is the first position behind the last cell, 2079 and 2080 lie on either side of a row
    // boundary, and 65535 is the largest the two registers hold.
    const unsigned int positions[] = {2000, 2079, 2080, 40000, 65535};
    for (unsigned int position : positions) {
        CgaScreen screen;
        paintPattern();
        placeCursor(position);
        screen.show('#', GREEN_ON_CYAN);
        EXPECT_EQ((Position{1, 24}), cursor()) << position;
        expectPatternRows(0, 23, 0);
        EXPECT_EQ("#" + std::string(79, 'y'), fake::screenRow(24)) << position;
        EXPECT_EQ(GREEN_ON_CYAN.getAttr(), fake::cellAttribute(0, 24));

        placeCursor(position);
        // A character that shows nothing still has its cursor brought back.
        screen.show('\t');
        EXPECT_EQ((Position{0, 24}), cursor()) << position;
        placeCursor(position);
        screen.show('\r');
        EXPECT_EQ((Position{0, 24}), cursor()) << position;
        expectPatternRows(0, 23, 0);

        placeCursor(position);
        // From the corrected position the line feed scrolls once. Row 23 then holds the old bottom
        // row with its '#', so the pattern is checked only up to row 22. The blank row takes green
        // on cyan, current since the '#'.
        screen.show('\n');
        EXPECT_EQ((Position{0, 24}), cursor()) << position;
        expectPatternRows(0, 22, 1);
        expectRowBlank(24, GREEN_ON_CYAN.getAttr());
        fake::reset();
    }
}

} // namespace
