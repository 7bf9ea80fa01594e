/*
 * Checks how CrashAnalysis classifies a crash, walks frame pointers and measures stack use, all
 * against a simulated memory of three stacks. A test stores words in a map, directly or through
 * frames(), and the analysis reads them back through readWord(), which also notes each address
 * outside the stacks. That map and the list of stray reads are shared at namespace scope, so the
 * fixture clears both before each test and fails a test that left a stray read behind. The vector
 * names and error codes need no memory and are checked without the fixture.
 */
#include "platform/crash/CrashAnalysis.h"
#include "platform/memory/stacks.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{

// The page below each bottom is that stack's guard page: 0x10D000, 0x114000 and 0x116000. stack0
// ends at 0x116000, exactly where stack1's guard page begins, so reading one word past stack0's
// top would already touch a guard page. The cases name a stack by its index here.
const CrashAnalysis::Stack STACKS[] = {
    {"boot", 0x10E000, 0x112000},
    {"stack0", 0x115000, 0x116000},
    {"stack1", 0x117000, 0x118000},
};
const int STACK_COUNT = sizeof(STACKS) / sizeof(STACKS[0]);

// The kernel's memory, word by word; unset words of a stack hold the start-up paint.
std::map<unsigned int, unsigned int> memory;
// Filled instead of failing at once, because readWord() is a free function called from inside the
// analysis; TearDown() compares it with an empty list.
std::vector<unsigned int> readsOutsideStacks;

unsigned int readWord(unsigned int address)
{
    bool inside = false;
    for (const CrashAnalysis::Stack& stack : STACKS) {
        // The whole four-byte word must lie inside one stack: 0x115FFC is the last aligned address
        // accepted in stack0, since 0x115FFC + 4 equals its top.
        inside = inside || (address >= stack.bottom && address + 4 <= stack.top);
    }
    if (!inside) {
        readsOutsideStacks.push_back(address);
        return 0;
    }
    auto word = memory.find(address);
    // find() rather than operator[], which would insert a zero and make an untouched word look
    // used.
    return word == memory.end() ? STACK_PAINT : word->second;
}

// Lays out frames at the given frame pointers: each saves the next one (0 after the last) and
// the return address 0xC0DE0000 + its index.
void frames(const std::vector<unsigned int>& framePointers, unsigned int last = 0)
{
    for (size_t index = 0; index < framePointers.size(); ++index) {
        unsigned int next = index + 1 < framePointers.size() ? framePointers[index + 1] : last;
        memory[framePointers[index]] = next;
        // The return address sits one word above the saved frame pointer, as in an x86 frame built
        // with push ebp; mov ebp, esp.
        memory[framePointers[index] + 4] = 0xC0DE0000 + static_cast<unsigned int>(index);
    }
}

class CrashAnalysisTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        memory.clear();
        readsOutsideStacks.clear();
    }
    void TearDown() override { EXPECT_EQ(readsOutsideStacks, std::vector<unsigned int>()); }

    // The backtrace from framePointer, with 0xE1E1E1E1 as the address of the crash itself, which
    // comes first in the result. The buffer holds 64 entries, so capacity must not exceed that.
    std::vector<unsigned int> trace(unsigned int framePointer, int capacity = 64)
    {
        unsigned int addresses[64];
        int found = analysis.backtrace(0xE1E1E1E1, framePointer, readWord, addresses, capacity);
        return std::vector<unsigned int>(addresses, addresses + found);
    }

    CrashAnalysis analysis{STACKS, STACK_COUNT};
};

// One set of crash registers and the expected verdict; stack is the index of the stack whose guard
// page is involved, or -1 for none.
struct CauseCase {
    const char* what;
    int vector;
    bool hasErrorCode;
    unsigned int errorCode;
    unsigned int faultAddress;
    unsigned int stackPointer;
    CrashAnalysis::Cause cause;
    int stack;
};

TEST_F(CrashAnalysisTest, ClassifiesTheCause)
{
    // Well inside the boot stack, 0x3F00 bytes above its bottom, so the stack pointer itself gives
    // no hint of an overflow.
    const unsigned int ordinaryEsp = 0x111F00;
    // In a page fault's error code, bit 0 means the page was present and bit 1 that the access was
    // a write: 0 is a read and 2 a write of an unmapped page, 3 a write to a protected one.
    // hasErrorCode tells a real exception from an int instruction with the same vector, which
    // pushes no code and leaves an old fault address in CR2.
    const CauseCase cases[] = {
        {"stack pointer in stack0's guard page", 8, true, 0, 0x114FFC, 0x114FF0,
         CrashAnalysis::STACK_OVERFLOW, 1},
        {"push at the bottom of stack1 faulted", 8, true, 0, 0x116FFC, 0x117000,
         CrashAnalysis::STACK_OVERFLOW, 2},
        {"boot stack's guard page, lowest byte", 8, true, 0, 0x10D000, 0x10E004,
         CrashAnalysis::STACK_OVERFLOW, 0},
        {"page fault in a guard page", 14, true, 2, 0x114F00, 0x115010,
         CrashAnalysis::STACK_OVERFLOW, 1},
        {"any vector with the stack pointer in a guard page", 6, false, 0, 0, 0x116F80,
         CrashAnalysis::STACK_OVERFLOW, 2},
        {"int $8 with a stale CR2 in a guard page", 8, false, 0, 0x114FFC, ordinaryEsp,
         CrashAnalysis::UNKNOWN, -1},
        {"a real double fault elsewhere", 8, true, 0, 0x12345678, ordinaryEsp,
         CrashAnalysis::UNKNOWN, -1},
        {"just above a stack's top is no guard", 8, true, 0, 0x118000, 0x112000,
         CrashAnalysis::UNKNOWN, -1},
        {"null read", 14, true, 0, 0, ordinaryEsp, CrashAnalysis::NULL_POINTER, -1},
        {"null write at the end of page 0", 14, true, 2, 0xFFF, ordinaryEsp,
         CrashAnalysis::NULL_POINTER, -1},
        {"write into code", 14, true, 3, 0x101000, ordinaryEsp, CrashAnalysis::READ_ONLY_WRITE, -1},
        {"read of an unmapped page", 14, true, 0, 0x1000, ordinaryEsp,
         CrashAnalysis::UNMAPPED_ACCESS, -1},
        {"write to an unmapped page", 14, true, 2, 0x9ABCDEF0, ordinaryEsp,
         CrashAnalysis::UNMAPPED_ACCESS, -1},
        {"int $14 by software: no page fault at all", 14, false, 0, 0, ordinaryEsp,
         CrashAnalysis::UNKNOWN, -1},
        {"invalid opcode", 6, false, 0, 0, ordinaryEsp, CrashAnalysis::UNKNOWN, -1},
        // A guard page is an overflow only for the flow whose stack pointer is at it.
        {"read of stack0's guard page from the boot stack", 14, true, 0, 0x114F00, ordinaryEsp,
         CrashAnalysis::GUARD_PAGE_ACCESS, 1},
        {"write to stack0's guard page from stack1", 14, true, 2, 0x114100, 0x117800,
         CrashAnalysis::GUARD_PAGE_ACCESS, 1},
        {"stack pointer just beyond the slack above the bottom", 14, true, 2, 0x114FFC,
         0x115000 + CrashAnalysis::OVERFLOW_SLACK + 4, CrashAnalysis::GUARD_PAGE_ACCESS, 1},
        {"stack pointer at the slack's end", 14, true, 2, 0x114FFC,
         0x115000 + CrashAnalysis::OVERFLOW_SLACK, CrashAnalysis::STACK_OVERFLOW, 1},
        {"double fault after a stray access to a guard page", 8, true, 0, 0x114FFC, ordinaryEsp,
         CrashAnalysis::UNKNOWN, -1},
    };
    for (const CauseCase& c : cases) {
        // A value no case expects, so cause() has to store -1 itself when no stack is involved.
        int stack = 99;
        EXPECT_EQ(analysis.cause(c.vector, c.hasErrorCode, c.errorCode, c.faultAddress,
                                 c.stackPointer, stack),
                  c.cause)
            << c.what;
        EXPECT_EQ(stack, c.stack) << c.what;
    }
}

TEST_F(CrashAnalysisTest, FollowsTheFramePointersToTheEnd)
{
    frames({0x111E00, 0x111E40, 0x111F80});
    EXPECT_EQ(trace(0x111E00),
              (std::vector<unsigned int>{0xE1E1E1E1, 0xC0DE0000, 0xC0DE0001, 0xC0DE0002}));
}

TEST_F(CrashAnalysisTest, StopsAtAFramePointerOffEveryStack)
{
    frames({0x111E00, 0x111E40}, 0x9ABCDEF0);
    EXPECT_EQ(trace(0x111E00), (std::vector<unsigned int>{0xE1E1E1E1, 0xC0DE0000, 0xC0DE0001}));
    // Nor does it start from one.
    EXPECT_EQ(trace(0x9ABCDEF0), (std::vector<unsigned int>{0xE1E1E1E1}));
    EXPECT_EQ(trace(0), (std::vector<unsigned int>{0xE1E1E1E1}));
}

TEST_F(CrashAnalysisTest, StopsWhereTheChainLeavesItsStackOrTurnsDown)
{
    // The saved pointer is readable but belongs to the boot stack. Following it would add a third
    // entry, read from painted words.
    frames({0x115F00}, 0x111E00);
    EXPECT_EQ(trace(0x115F00).size(), 2u) << "into another stack";
    // The second frame points back to the first; unless each frame must lie above the last, the
    // walk would circle until the capacity ran out.
    frames({0x111E00, 0x111E40}, 0x111E00);
    EXPECT_EQ(trace(0x111E00).size(), 3u) << "a loop back down";
}

TEST_F(CrashAnalysisTest, FollowsAChainOffTheWordBoundary)
{
    // A gate's chain, run on the stack pointer a leaf function left one byte off the boundary.
    frames({0x111E01, 0x111E41}, 0);
    EXPECT_EQ(trace(0x111E01), (std::vector<unsigned int>{0xE1E1E1E1, 0xC0DE0000, 0xC0DE0001}));
}

TEST_F(CrashAnalysisTest, ReadsNothingBeyondAStacksTop)
{
    // At top - 4 the saved pointer would still fit, but the return address would lie at 0x116000,
    // outside the stack, so the frame is not used at all. At top - 8 both words fit.
    EXPECT_EQ(trace(0x116000 - 4).size(), 1u);
    EXPECT_EQ(trace(0x116000).size(), 1u);
    memory[0x116000 - 8] = 0;
    memory[0x116000 - 4] = 0xC0DE0000;
    EXPECT_EQ(trace(0x116000 - 8).size(), 2u);
}

TEST_F(CrashAnalysisTest, IsBoundedInDepth)
{
    std::vector<unsigned int> framePointers;
    // 0x4000 bytes in steps of 16 make 1024 frames, far more than the 64 entries trace() has room
    // for.
    for (unsigned int frame = 0x10E000; frame < 0x112000; frame += 16) {
        framePointers.push_back(frame);
    }
    frames(framePointers);
    EXPECT_EQ(trace(0x10E000).size(), static_cast<size_t>(CrashAnalysis::MAX_BACKTRACE));
    EXPECT_EQ(trace(0x10E000, 5).size(), 5u);
    // The crash address counts towards the capacity too, so no room means no entries.
    EXPECT_EQ(trace(0x10E000, 0).size(), 0u);
}

// A chain longer than the report's room: its newest and its oldest entries, and how many lie
// between them; a chain that fits is the plain backtrace. Also the innermost frame that returns
// to a given address, anywhere in the chain.
TEST_F(CrashAnalysisTest, KeepsBothEndsOfALongChainAndFindsAFrameAnywhereInIt)
{
    std::vector<unsigned int> framePointers;
    for (unsigned int frame = 0x10E000; frame < 0x112000; frame += 16) {
        framePointers.push_back(frame);
    }
    frames(framePointers);
    const unsigned int count = static_cast<unsigned int>(framePointers.size());
    const int most = CrashAnalysis::MAX_BACKTRACE;
    // backtraceEnds() takes no capacity; the buffer has to hold MAX_BACKTRACE entries.
    unsigned int addresses[most];
    unsigned int leftOut = 1;
    int found = analysis.backtraceEnds(0xE1E1E1E1, 0x10E000, readWord, addresses, leftOut);
    ASSERT_EQ(found, most);
    const int newest = CrashAnalysis::NEWEST_ENTRIES;
    const unsigned int oldest = most - newest;
    // The full chain has count + 1 entries, the crash address and 1024 return addresses, of which
    // most are kept.
    EXPECT_EQ(leftOut, count + 1 - most);
    EXPECT_EQ(addresses[0], 0xE1E1E1E1u);
    // Entry 0 is the crash address, so entry i of the newest part holds return address i - 1.
    EXPECT_EQ(addresses[newest - 1], 0xC0DE0000u + newest - 2);
    EXPECT_EQ(addresses[newest], 0xC0DE0000u + count - oldest);
    EXPECT_EQ(addresses[most - 1], 0xC0DE0000u + count - 1);

    // Frame 1000 lies 1000 * 16 bytes above the first, far beyond what a report keeps. Index count
    // was never laid out, and 0 means not found.
    EXPECT_EQ(analysis.frameReturningTo(0x10E000, 0xC0DE0000 + 1000, readWord), 0x10E000u + 16000);
    EXPECT_EQ(analysis.frameReturningTo(0x10E000, 0xC0DE0000 + count, readWord), 0u);

    // With the crash address, 31 frames make 32 entries, which still fit. leftOut holds the
    // previous call's result, so the 0 must be written anew.
    for (unsigned int length : {0u, 5u, 31u}) {
        SCOPED_TRACE(length);
        memory.clear();
        frames(std::vector<unsigned int>(framePointers.begin(), framePointers.begin() + length));
        found = analysis.backtraceEnds(0xE1E1E1E1, 0x10E000, readWord, addresses, leftOut);
        EXPECT_EQ(std::vector<unsigned int>(addresses, addresses + found), trace(0x10E000));
        EXPECT_EQ(leftOut, 0u);
    }
}

TEST_F(CrashAnalysisTest, MeasuresAStacksUseDownToTheLowestUnpaintedWord)
{
    EXPECT_EQ(analysis.used(1, readWord), 0u);
    // The stack's topmost word: 0x116000 - 0x115FFC = 4 bytes.
    memory[0x115FFC] = 1;
    EXPECT_EQ(analysis.used(1, readWord), 4u);
    // A word that holds the paint value looks untouched, so only the zero below it moves the mark:
    // 0x116000 - 0x115700 = 0x900, the painted words in between included.
    memory[0x115800] = STACK_PAINT;
    memory[0x115700] = 0;
    EXPECT_EQ(analysis.used(1, readWord), 0x900u);
    // The lowest word of the stack is used, so the whole page counts.
    memory[0x115000] = 7;
    EXPECT_EQ(analysis.used(1, readWord), 4096u);
}

TEST(CrashAnalysisNames, NameVectorsAndTheirErrorCodes)
{
    EXPECT_STREQ(CrashAnalysis::vectorName(8), "double fault");
    EXPECT_STREQ(CrashAnalysis::vectorName(14), "page fault");
    EXPECT_STREQ(CrashAnalysis::vectorName(32), "interrupt request line 0");
    EXPECT_STREQ(CrashAnalysis::vectorName(47), "interrupt request line 15");
    EXPECT_STREQ(CrashAnalysis::vectorName(48), "software interrupt");
    // Vectors below 32 belong to the processor, so one without a name of its own is still an
    // exception, not a software interrupt.
    EXPECT_STREQ(CrashAnalysis::vectorName(25), "reserved exception");
    std::vector<int> withErrorCode;
    for (int vector = 0; vector < 64; ++vector) {
        if (CrashAnalysis::hasErrorCode(vector)) {
            withErrorCode.push_back(vector);
        }
    }
    // The x86 exceptions that push an error code; none of the vectors from 32 up does.
    EXPECT_EQ(withErrorCode, (std::vector<int>{8, 10, 11, 12, 13, 14, 17, 21, 29, 30}));
}

} // namespace
