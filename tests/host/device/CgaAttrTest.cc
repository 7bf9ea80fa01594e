/*
 * Checks how an attribute packs its foreground into bits 0 to 3, its background into bits 4 to 6
 * and blink into bit 7. One table drives both the constructor and setInitial, which must give the
 * same byte. The setter test then changes one object step by step, so each expected byte builds on
 * the calls before it. The last test fixes the size at one byte and shows that a copy changes
 * independently.
 */
#include "device/CgaAttr.h"

#include <gtest/gtest.h>

namespace
{

struct Construction {
    CgaAttr::Color foreground;
    CgaAttr::Color background;
    bool blink;
    unsigned int expected;
};

TEST(CgaAttrTest, ConstructorAndSetInitialLayOutTheByte)
{
    // Green (2) on blue (1) gives 0x12; blink adds 0x80, so white on black goes from 0x0F to 0x8F.
    const Construction cases[] = {
        {CgaAttr::WHITE, CgaAttr::BLACK, false, 0x0F},
        {CgaAttr::WHITE, CgaAttr::BLUE, false, 0x1F},
        {CgaAttr::GREEN, CgaAttr::BLUE, false, 0x12},
        {CgaAttr::WHITE, CgaAttr::BLACK, true, 0x8F},
        {CgaAttr::BLACK, CgaAttr::LIGHT_GREY, true, 0xF0},
        // A light background shows as its dark counterpart.
        {CgaAttr::RED, CgaAttr::YELLOW, false, 0x64},
        {CgaAttr::WHITE, CgaAttr::DARK_GREY, false, 0x0F},
        {CgaAttr::BLACK, CgaAttr::LIGHT_BLUE, false, 0x10},
        {CgaAttr::YELLOW, CgaAttr::WHITE, true, 0xFE},
    };
    for (const Construction& c : cases) {
        CgaAttr constructed(c.foreground, c.background, c.blink);
        EXPECT_EQ(c.expected, constructed.getAttr()) << c.foreground << "/" << c.background;
        // Starts with other colours and the opposite blink state, so any bit setInitial fails to
        // replace shows up in the byte.
        CgaAttr initial(CgaAttr::LIGHT_MAGENTA, CgaAttr::CYAN, !c.blink);
        initial.setInitial(c.foreground, c.background, c.blink);
        EXPECT_EQ(c.expected, initial.getAttr()) << c.foreground << "/" << c.background;
    }
}

TEST(CgaAttrTest, EachSetterReplacesOnlyItsOwnField)
{
    CgaAttr attr(CgaAttr::WHITE, CgaAttr::BLUE, false);
    attr.setBlinkState(true);
    EXPECT_EQ(0x9Fu, attr.getAttr());
    attr.setForeground(CgaAttr::YELLOW);
    EXPECT_EQ(0x9Eu, attr.getAttr());
    attr.setBackground(CgaAttr::LIGHT_BLUE);
    EXPECT_EQ(0x9Eu, attr.getAttr());
    attr.setBackground(CgaAttr::WHITE);
    EXPECT_EQ(0xFEu, attr.getAttr());
    attr.setBackground(CgaAttr::BLACK);
    EXPECT_EQ(0x8Eu, attr.getAttr());
    attr.setForeground(CgaAttr::BLACK);
    EXPECT_EQ(0x80u, attr.getAttr());
    attr.setBlinkState(false);
    EXPECT_EQ(0x00u, attr.getAttr());

    CgaAttr steady(CgaAttr::WHITE, CgaAttr::BLUE, false);
    // The brightness bit of light red must not spill into the blink bit: 0x4F, not 0xCF.
    steady.setBackground(CgaAttr::LIGHT_RED);
    EXPECT_EQ(0x4Fu, steady.getAttr());
    steady.setBlinkState(false);
    EXPECT_EQ(0x4Fu, steady.getAttr());
}

TEST(CgaAttrTest, IsOneByteValue)
{
    static_assert(sizeof(CgaAttr) == 1, "an attribute is the adapter's attribute byte");
    CgaAttr original(CgaAttr::CYAN, CgaAttr::RED, true);
    CgaAttr copy = original;
    copy.setForeground(CgaAttr::WHITE);
    EXPECT_EQ(0xC3u, original.getAttr());
    EXPECT_EQ(0xCFu, copy.getAttr());
}

} // namespace
