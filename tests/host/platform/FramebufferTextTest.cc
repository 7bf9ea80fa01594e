// The cells drawn into a fake framebuffer, a plain array of bytes: every pixel of the text area
// checked against the font and the colours, in modes of 15, 16, 24 and 32 bits per pixel, with
// rows longer than their pixels and the colours in other places, unscaled and enlarged.
#include "platform/framebuffer/FramebufferText.h"
#include "platform/framebuffer/font8x16.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

const int COLUMNS = TextScreen::COLUMNS;
const int ROWS = TextScreen::ROWS;
const int CELLS = FramebufferText::CELLS;
const unsigned char UNTOUCHED = 0xEE;

struct ModeCase {
    const char* name;
    unsigned int width, height, bitsPerPixel, pitch;
    unsigned char redPosition, redSize, greenPosition, greenSize, bluePosition, blueSize;
};

// What firmware hands over: 32 bits in a row of exactly its pixels, 24 bits in rows of 2400
// bytes, and modes whose rows run past their pixels, with red and blue swapped, 16 bits, and
// 15 bits in two bytes, whose top bit no colour uses.
const ModeCase MODES[] = {
    {"32 bits, 1024x768", 1024, 768, 32, 4096, 16, 8, 8, 8, 0, 8},
    {"24 bits, 800x600", 800, 600, 24, 2400, 16, 8, 8, 8, 0, 8},
    {"32 bits, blue high, long rows", 700, 420, 32, 3000, 0, 8, 8, 8, 16, 8},
    {"24 bits, long rows", 641, 401, 24, 2000, 16, 8, 8, 8, 0, 8},
    {"16 bits, 5-6-5", 640, 400, 16, 1280, 11, 5, 5, 6, 0, 5},
    {"15 bits, 5-5-5", 640, 400, 15, 1280, 10, 5, 5, 5, 0, 5},
    {"32 bits, 1920x1080, twice", 1920, 1080, 32, 7680, 16, 8, 8, 8, 0, 8},
    {"24 bits, 1930x1210, three times, long rows", 1930, 1210, 24, 5800, 16, 8, 8, 8, 0, 8},
};

// The factor the text is drawn at, worked out here on its own: the largest whole one whose
// enlarged 640x400 lies inside the mode and whose drawn bytes stay within the bound.
unsigned int expectedScale(const ModeCase& mode)
{
    unsigned int bytes = (mode.bitsPerPixel + 7) / 8;
    unsigned int scale = 1;
    while (640 * (scale + 1) <= mode.width && 400 * (scale + 1) <= mode.height &&
           (400 * (scale + 1) - 1) * mode.pitch + 640 * (scale + 1) * bytes <=
               FramebufferText::MOST_DRAWN_BYTES) {
        ++scale;
    }
    return scale;
}

// The adapter's colours, as 8-bit red, green, blue.
const unsigned int RGB[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                              0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                              0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

unsigned short cell(char character, unsigned char attribute)
{
    return static_cast<unsigned short>(attribute << 8 | static_cast<unsigned char>(character));
}

class Framebuffer
{
public:
    explicit Framebuffer(const ModeCase& mode)
        : bytes(mode.pitch * mode.height + 64, UNTOUCHED), cells(CELLS, 0)
    {
        this->mode.address = bytes.data();
        this->mode.pitch = mode.pitch;
        this->mode.width = mode.width;
        this->mode.height = mode.height;
        this->mode.bitsPerPixel = mode.bitsPerPixel;
        this->mode.redPosition = mode.redPosition;
        this->mode.redSize = mode.redSize;
        this->mode.greenPosition = mode.greenPosition;
        this->mode.greenSize = mode.greenSize;
        this->mode.bluePosition = mode.bluePosition;
        this->mode.blueSize = mode.blueSize;
        scale = expectedScale(mode);
        left = (mode.width - 640 * scale) / 2;
        top = (mode.height - 400 * scale) / 2;
    }

    unsigned int bytesPerPixel() const { return (mode.bitsPerPixel + 7) / 8; }

    unsigned char* pixelAt(unsigned int x, unsigned int y)
    {
        return bytes.data() + y * mode.pitch + x * bytesPerPixel();
    }

    unsigned int pixel(unsigned int x, unsigned int y)
    {
        unsigned int value = 0;
        for (unsigned int byte = 0; byte < bytesPerPixel(); ++byte) {
            value |= static_cast<unsigned int>(pixelAt(x, y)[byte]) << (8 * byte);
        }
        return value;
    }

    // A colour of the adapter as a pixel of this mode, computed on its own from the mode.
    unsigned int colour(int index) const
    {
        unsigned int rgb = RGB[index];
        auto field = [](unsigned int value, unsigned char position, unsigned char size) {
            return (value >> (8 - size)) << position;
        };
        return field((rgb >> 16) & 0xFF, mode.redPosition, mode.redSize) |
               field((rgb >> 8) & 0xFF, mode.greenPosition, mode.greenSize) |
               field(rgb & 0xFF, mode.bluePosition, mode.blueSize);
    }

    // The pixel at (x, y) of the unscaled text area: the top left one of its square.
    unsigned int textPixel(unsigned int x, unsigned int y)
    {
        return pixel(left + x * scale, top + y * scale);
    }

    // The problems of one cell's 8x16 pixels, each a square of scale by scale, against its
    // value, with or without the cursor.
    std::string cellProblems(int index, unsigned short value, bool cursor)
    {
        int row = index / COLUMNS, column = index % COLUMNS;
        unsigned char attribute = static_cast<unsigned char>(value >> 8);
        unsigned int foreground = colour(attribute & 0x0F);
        unsigned int background = colour((attribute >> 4) & 0x07);
        for (int y = 0; y < 16; ++y) {
            unsigned int bits = FONT_8X16[value & 0xFF][y];
            if (cursor && y >= 14) {
                bits = 0xFF;
            }
            for (unsigned int x = 0; x < 8 * scale; ++x) {
                unsigned int expected = (bits & (0x80u >> (x / scale))) ? foreground : background;
                for (unsigned int copy = 0; copy < scale; ++copy) {
                    unsigned int got =
                        pixel(left + (column * 8) * scale + x, top + (row * 16 + y) * scale + copy);
                    if (got != expected) {
                        return "cell " + std::to_string(index) + " pixel (" + std::to_string(x) +
                               ", " + std::to_string(y * scale + copy) + ") is " +
                               std::to_string(got) + ", expected " + std::to_string(expected);
                    }
                }
            }
        }
        return "";
    }

    // The problems of the whole text area against the cells and the cursor.
    std::string screenProblems(unsigned int cursor)
    {
        for (int index = 0; index < CELLS; ++index) {
            std::string problem =
                cellProblems(index, cells[index], static_cast<unsigned int>(index) == cursor);
            if (!problem.empty()) {
                return problem;
            }
        }
        return "";
    }

    // Every pixel of the cell set to a colour no cell has.
    void scribble(int index)
    {
        int row = index / COLUMNS, column = index % COLUMNS;
        for (unsigned int y = 0; y < 16 * scale; ++y) {
            std::memset(pixelAt(left + column * 8 * scale, top + row * 16 * scale + y), 0x5A,
                        8 * scale * bytesPerPixel());
        }
    }

    std::vector<unsigned char> bytes;
    std::vector<unsigned short> cells;
    FramebufferMode mode;
    unsigned int scale;
    unsigned int left;
    unsigned int top;
};

void writeText(std::vector<unsigned short>& cells, int start, const char* text,
               unsigned char attribute)
{
    for (int index = start; *text != '\0'; ++index, ++text) {
        cells[index] = cell(*text, attribute);
    }
}

class FramebufferTextModes : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(FramebufferTextModes, DrawsEveryCellInTheModesColoursAndLeavesTheRestOfTheRowsAlone)
{
    Framebuffer framebuffer(GetParam());
    ASSERT_TRUE(FramebufferText::fits(framebuffer.mode));
    ASSERT_EQ(FramebufferText::scaleFor(framebuffer.mode), framebuffer.scale);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    // Every character with every attribute somewhere on the screen.
    for (int index = 0; index < CELLS; ++index) {
        framebuffer.cells[index] = cell(static_cast<char>(index % 256), (index * 7) % 256);
    }
    text.draw(5 * COLUMNS + 3);
    EXPECT_EQ(framebuffer.screenProblems(5 * COLUMNS + 3), "");
    // Black around the text area, and the bytes past each row's pixels untouched.
    unsigned int right = framebuffer.left + 640 * framebuffer.scale;
    unsigned int bottom = framebuffer.top + 400 * framebuffer.scale;
    if (GetParam().width > 640 && GetParam().height > 400) {
        EXPECT_EQ(framebuffer.pixel(0, 0), 0u);
        EXPECT_EQ(framebuffer.pixel(GetParam().width - 1, GetParam().height - 1), 0u);
    }
    // Just outside the text area's corners, where it has room around it.
    if (framebuffer.left > 0 && framebuffer.top > 0) {
        EXPECT_EQ(framebuffer.pixel(framebuffer.left - 1, framebuffer.top), 0u);
        EXPECT_EQ(framebuffer.pixel(right, bottom - 1), 0u);
        EXPECT_EQ(framebuffer.pixel(right - 1, framebuffer.top - 1), 0u);
        EXPECT_EQ(framebuffer.pixel(framebuffer.left, bottom), 0u);
    }
    unsigned int rowBytes = GetParam().width * framebuffer.bytesPerPixel();
    for (unsigned int y = 0; y < GetParam().height; ++y) {
        for (unsigned int byte = rowBytes; byte < GetParam().pitch; ++byte) {
            ASSERT_EQ(framebuffer.bytes[y * GetParam().pitch + byte], UNTOUCHED)
                << "row " << y << " byte " << byte;
        }
    }
    EXPECT_EQ(framebuffer.bytes[GetParam().pitch * GetParam().height], UNTOUCHED);
    // What must be mapped covers the first and the last pixel drawn, and no more.
    EXPECT_EQ(text.drawnFirst(), framebuffer.pixelAt(framebuffer.left, framebuffer.top));
    EXPECT_EQ(text.drawnEnd(), framebuffer.pixelAt(right, bottom - 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, FramebufferTextModes, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST(FramebufferText, PutsEachColourWhereTheModeSays)
{
    // White on blue: the blue screen's attribute. Bright red (12) on brown (6).
    struct {
        ModeCase mode;
        unsigned int blue, brightRed, brown;
    } cases[] = {
        {MODES[0], 0x0000AA, 0xFF5555, 0xAA5500},
        {MODES[2], 0xAA0000, 0x5555FF, 0x0055AA},
        {MODES[4], 0x0015, 0xFAAA, 0xAAA0},
        {MODES[5], 0x0015, 0x7D4A, 0x5540},
    };
    for (const auto& test : cases) {
        Framebuffer framebuffer(test.mode);
        FramebufferText text{};
        text.start(framebuffer.mode, framebuffer.cells.data());
        framebuffer.cells[0] = cell(' ', 0x1F);
        framebuffer.cells[1] = cell('\xDB', 0x6C);
        text.draw(CELLS);
        EXPECT_EQ(framebuffer.pixel(framebuffer.left, framebuffer.top), test.blue)
            << test.mode.name;
        // The full block's pixels are all foreground but its glyph's; the background shows
        // in the top row of '_'.
        EXPECT_EQ(framebuffer.pixel(framebuffer.left + 8, framebuffer.top + 8), test.brightRed)
            << test.mode.name;
        framebuffer.cells[1] = cell('_', 0x6C);
        text.draw(CELLS);
        EXPECT_EQ(framebuffer.pixel(framebuffer.left + 8, framebuffer.top), test.brown)
            << test.mode.name;
    }
}

TEST(FramebufferText, TheCursorCoversTheBottomRowsOfItsCellAndLeavesTheOldOne)
{
    Framebuffer framebuffer(MODES[1]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    writeText(framebuffer.cells, 0, "abc", 0x0E);
    text.draw(1);
    EXPECT_EQ(framebuffer.screenProblems(1), "");
    // Yellow, the foreground, under the b; not under the a and the c.
    EXPECT_EQ(framebuffer.pixel(framebuffer.left + 8, framebuffer.top + 15), 0xFFFF55u);
    EXPECT_EQ(framebuffer.pixel(framebuffer.left, framebuffer.top + 15), 0u);
    text.draw(2);
    EXPECT_EQ(framebuffer.screenProblems(2), "");
    // The last cell, and beyond the last: no cursor at all.
    text.draw(CELLS - 1);
    EXPECT_EQ(framebuffer.screenProblems(CELLS - 1), "");
    text.draw(CELLS);
    EXPECT_EQ(framebuffer.screenProblems(CELLS), "");
    text.draw(0xFFFF);
    EXPECT_EQ(framebuffer.screenProblems(CELLS), "");
}

TEST(FramebufferText, TheLastCellIsTheBottomRightOfTheTextArea)
{
    Framebuffer framebuffer(MODES[0]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    framebuffer.cells[CELLS - 1] = cell('\xDB', 0x0F);
    text.draw(CELLS - 1);
    EXPECT_EQ(framebuffer.screenProblems(CELLS - 1), "");
    // The full block's bottom right pixel, and black just beyond it.
    unsigned int right = framebuffer.left + 639, bottom = framebuffer.top + 399;
    EXPECT_EQ(framebuffer.pixel(right, bottom), 0xFFFFFFu);
    EXPECT_EQ(framebuffer.pixel(right + 1, bottom), 0u);
    EXPECT_EQ(framebuffer.pixel(right, bottom + 1), 0u);
}

TEST(FramebufferText, DrawsOnlyTheCellsThatChanged)
{
    Framebuffer framebuffer(MODES[0]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    writeText(framebuffer.cells, 0, "unchanged", 0x07);
    text.draw(CELLS);
    // Pixels that drawing would overwrite, in a cell that does not change.
    framebuffer.scribble(3);
    writeText(framebuffer.cells, 100, "new", 0x07);
    // The second cell of a pair changes, the first does not.
    framebuffer.cells[201] = cell('x', 0x07);
    text.draw(CELLS);
    EXPECT_EQ(framebuffer.pixel(framebuffer.left + 3 * 8, framebuffer.top), 0x5A5A5A5Au);
    for (int index : {100, 101, 102, 201}) {
        EXPECT_EQ(framebuffer.cellProblems(index, framebuffer.cells[index], false), "");
    }
}

TEST(FramebufferText, AScrollIsDrawnFromTheCellsNotFromTheFramebuffer)
{
    Framebuffer framebuffer(MODES[1]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    for (int row = 0; row < ROWS; ++row) {
        writeText(framebuffer.cells, row * COLUMNS, ("line " + std::to_string(row)).c_str(),
                  static_cast<unsigned char>(0x07 + row % 8));
    }
    text.draw(24 * COLUMNS);
    // Whatever the framebuffer holds now is not what the scrolled screen shows: a scroll
    // that moved pixels would move this.
    for (int index = 0; index < CELLS; ++index) {
        framebuffer.scribble(index);
    }
    std::memmove(framebuffer.cells.data(), framebuffer.cells.data() + COLUMNS,
                 (CELLS - COLUMNS) * sizeof(unsigned short));
    for (int index = CELLS - COLUMNS; index < CELLS; ++index) {
        framebuffer.cells[index] = cell(' ', 0x70);
    }
    text.draw(24 * COLUMNS);
    // Each row's attribute differs from the next row's, so every written cell changed and is
    // drawn from the cells; the last row is blanks in another colour now, all 80 changed.
    for (int row = 0; row < ROWS - 1; ++row) {
        int length = static_cast<int>(("line " + std::to_string(row + 1)).size());
        for (int column = 0; column < length; ++column) {
            int index = row * COLUMNS + column;
            EXPECT_EQ(framebuffer.cellProblems(index, framebuffer.cells[index], false), "")
                << "row " << row;
        }
    }
    for (int column = 0; column < COLUMNS; ++column) {
        int index = (ROWS - 1) * COLUMNS + column;
        EXPECT_EQ(framebuffer.cellProblems(index, framebuffer.cells[index], column == 0), "");
    }
}

TEST(FramebufferText, ARestartDrawsEveryCellAnewOnlyWhereThePartDrawnIsTheOneSetUp)
{
    Framebuffer framebuffer(MODES[6]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    writeText(framebuffer.cells, 0, "Error : Panic!", 0x1F);
    text.draw(14);
    unsigned char* first = text.drawnFirst();
    unsigned char* end = text.drawnEnd();
    // Cells that did not change, over pixels that are not theirs: a plain draw leaves them.
    for (int index = 0; index < CELLS; ++index) {
        framebuffer.scribble(index);
    }
    EXPECT_FALSE(text.restart(14, first + 4, end));
    EXPECT_FALSE(text.restart(14, first, end - 4));
    EXPECT_EQ(framebuffer.textPixel(0, 0), 0x5A5A5A5Au) << "drawn though refused";
    EXPECT_TRUE(text.restart(14, first, end));
    EXPECT_EQ(framebuffer.screenProblems(14), "");
    // What it drew is what it keeps: the next draw changes nothing.
    framebuffer.scribble(0);
    text.draw(14);
    EXPECT_EQ(framebuffer.textPixel(0, 0), 0x5A5A5A5Au);
}

TEST(FramebufferText, ABlueScreenFillsTheTextAreaWhiteOnBlue)
{
    Framebuffer framebuffer(MODES[0]);
    FramebufferText text{};
    text.start(framebuffer.mode, framebuffer.cells.data());
    writeText(framebuffer.cells, 0, "some output", 0x07);
    text.draw(11);
    const char message[] = "Error : Division by zero";
    for (int index = 0; index < CELLS; ++index) {
        framebuffer.cells[index] = cell(' ', 0x1F);
    }
    writeText(framebuffer.cells, 0, message, 0x1F);
    text.draw(sizeof message - 1);
    EXPECT_EQ(framebuffer.screenProblems(sizeof message - 1), "");
    EXPECT_EQ(framebuffer.pixel(framebuffer.left + 639, framebuffer.top + 399), 0x0000AAu);
}

TEST(FramebufferText, ScalesByTheLargestWholeFactorTheModeHolds)
{
    struct {
        unsigned int width, height, bitsPerPixel, pitch, scale;
    } cases[] = {
        {640, 400, 32, 2560, 1},
        {1024, 768, 32, 4096, 1},
        // One pixel short of twice in either direction.
        {1279, 800, 32, 5116, 1},
        {1280, 799, 32, 5120, 1},
        {1280, 800, 32, 5120, 2},
        {1920, 1080, 32, 7680, 2},
        {1920, 1200, 16, 3840, 3},
        {2560, 1440, 32, 10240, 3},
        // Five times is 30 MiB drawn, within the bound; at 7680x4320 only twice stays within.
        {3840, 2160, 32, 15360, 5},
        {7680, 4320, 32, 30720, 2},
    };
    unsigned char memory[1];
    for (const auto& test : cases) {
        FramebufferMode mode = {
            memory, test.pitch, test.width, test.height, test.bitsPerPixel, 16, 8, 8, 8, 0, 8};
        EXPECT_EQ(FramebufferText::scaleFor(mode), test.scale)
            << test.width << "x" << test.height << "x" << test.bitsPerPixel;
    }
}

TEST(FramebufferText, FitsOnlyModesItCanDraw)
{
    struct {
        const char* name;
        ModeCase mode;
        bool fits;
    } cases[] = {
        {"1024x768x32", MODES[0], true},
        {"640x400x16", MODES[4], true},
        {"640x400x15", MODES[5], true},
        {"too narrow", {"", 639, 400, 32, 2556, 16, 8, 8, 8, 0, 8}, false},
        {"too low", {"", 640, 399, 32, 2560, 16, 8, 8, 8, 0, 8}, false},
        {"8 bits, a palette", {"", 640, 480, 8, 640, 0, 0, 0, 0, 0, 0}, false},
        {"rows shorter than their pixels", {"", 800, 600, 32, 3000, 16, 8, 8, 8, 0, 8}, false},
        {"4096x2160x32", {"", 4096, 2160, 32, 16384, 16, 8, 8, 8, 0, 8}, true},
        {"drawn part over 32 MiB", {"", 20000, 400, 32, 84000, 16, 8, 8, 8, 0, 8}, false},
        {"colour beyond the pixel", {"", 800, 600, 24, 2400, 24, 8, 8, 8, 0, 8}, false},
        {"colour of no bits", {"", 800, 600, 32, 3200, 16, 0, 8, 8, 0, 8}, false},
    };
    unsigned char memory[1];
    for (const auto& test : cases) {
        FramebufferMode mode = {memory,
                                test.mode.pitch,
                                test.mode.width,
                                test.mode.height,
                                test.mode.bitsPerPixel,
                                test.mode.redPosition,
                                test.mode.redSize,
                                test.mode.greenPosition,
                                test.mode.greenSize,
                                test.mode.bluePosition,
                                test.mode.blueSize};
        EXPECT_EQ(FramebufferText::fits(mode), test.fits) << test.name;
    }
    FramebufferMode nowhere = {nullptr, 4096, 1024, 768, 32, 16, 8, 8, 8, 0, 8};
    EXPECT_FALSE(FramebufferText::fits(nowhere));
}

} // namespace
