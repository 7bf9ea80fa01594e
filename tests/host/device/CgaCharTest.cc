#include "device/CgaChar.h"
#include "tests/host/fake/FakeMachineTest.h"

namespace
{

using CgaCharTest = FakeMachineTest;

// Cells live only in text memory; the test works on the first two cells in place.
TEST_F(CgaCharTest, CellIsCharacterByteThenAttributeByte)
{
    unsigned char* bytes = fake::textMemory();
    bytes[2] = 0x77;
    bytes[3] = 0x66;
    CgaChar* cells = reinterpret_cast<CgaChar*>(bytes);

    cells[0].setChar('A');
    EXPECT_EQ(0x41, bytes[0]);
    EXPECT_EQ(0x00, bytes[1]);
    cells[0].setAttr(CgaAttr(CgaAttr::WHITE, CgaAttr::BLUE, false));
    EXPECT_EQ(0x41, bytes[0]);
    EXPECT_EQ(0x1F, bytes[1]);
    cells[0].setChar('\xE9');
    EXPECT_EQ(0xE9, bytes[0]);
    EXPECT_EQ(0x1F, bytes[1]);

    EXPECT_EQ('\xE9', cells[0].getChar());
    EXPECT_EQ(0x1Fu, cells[0].getAttr().getAttr());
    EXPECT_EQ(0x77, bytes[2]);
    EXPECT_EQ(0x66, bytes[3]);
}

} // namespace
