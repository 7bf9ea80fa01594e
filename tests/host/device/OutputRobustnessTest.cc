// Random byte streams, cursor positions and screen operations through the output channel.
// After every operation: no byte behind the screen changed (the pages around text memory are
// inaccessible, so a stray access elsewhere ends the test with a crash), and the cursor is on
// the screen wherever an operation showed a character or scrolled.

#include "device/CgaChannel.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace
{

const unsigned int CELLS = CgaScreen::ROWS * CgaScreen::COLUMNS;
const long TOTAL_BYTES = 5000000;

unsigned int seedFromEnvironment()
{
    // HOST_ROBUSTNESS_SEED replays a failing run.
    const char* given = std::getenv("HOST_ROBUSTNESS_SEED");
    return given != nullptr ? static_cast<unsigned int>(std::strtoul(given, nullptr, 0))
                            : 20240601u;
}

class Generator
{
public:
    explicit Generator(unsigned int seed) : engine(seed) {}

    unsigned int below(unsigned int limit) { return engine() % limit; }

    // All 256 values, a quarter of them carriage returns and line feeds.
    char byte()
    {
        unsigned int pick = below(16);
        if (pick < 2) {
            return '\n';
        }
        if (pick < 4) {
            return '\r';
        }
        return static_cast<char>(below(256));
    }

    // Any byte but NUL, for NUL-terminated messages.
    char messageByte()
    {
        char c = byte();
        return c == '\0' ? 'z' : c;
    }

    unsigned int cursorPosition() { return below(4) == 0 ? below(65536) : below(CELLS + 100); }

private:
    std::mt19937 engine;
};

TEST(OutputRobustnessTest, RandomOutputStaysOnTheScreen)
{
    fake::reset();
    const unsigned int seed = seedFromEnvironment();
    std::printf("seed %u (set HOST_ROBUSTNESS_SEED to replay)\n", seed);
    Generator random(seed);
    CgaChannel channel;

    long bytes = 0;
    long operations = 0;
    long blueScreens = 0;
    char chunk[256];
    std::string message;
    while (bytes < TOTAL_BYTES) {
        ++operations;
        fake::clearPortLog();
        unsigned int operation = random.below(100);
        bool mustBeOnScreen = true;
        if (operation < 70) {
            // Mostly short writes, so that cursor changes fall between them often.
            int length = static_cast<int>(random.below(8) == 0 ? random.below(sizeof chunk + 1)
                                                               : random.below(17));
            bool showsOrScrolls = false;
            for (int i = 0; i < length; ++i) {
                chunk[i] = random.byte();
                showsOrScrolls = showsOrScrolls || chunk[i] != '\r';
            }
            bool wasOnScreen = fake::cursorPosition() < CELLS;
            channel.write(chunk, length);
            bytes += length;
            // Only carriage returns leave a cursor off the screen where it was put.
            mustBeOnScreen = wasOnScreen || showsOrScrolls;
        } else if (operation < 82) {
            unsigned int position = random.cursorPosition();
            fake::setCrtRegister(14, position >> 8);
            fake::setCrtRegister(15, position & 0xFF);
            mustBeOnScreen = false;
        } else if (operation < 90) {
            // show brings a cursor off the screen back before anything else.
            char c = random.byte();
            channel.show(c, CgaAttr(CgaAttr::Color(random.below(16)),
                                    CgaAttr::Color(random.below(16)), random.below(2) == 1));
            ++bytes;
        } else if (operation < 94) {
            channel.setCursor(static_cast<int>(random.below(400)) - 100,
                              static_cast<int>(random.below(1000)) - 100);
            mustBeOnScreen = false;
        } else if (operation < 97) {
            channel.scroll();
        } else {
            message.clear();
            unsigned int length =
                random.below(4) == 0 ? 600 + random.below(1500) : random.below(600);
            for (unsigned int i = 0; i < length; ++i) {
                message += random.messageByte();
            }
            if (random.below(2) == 0) {
                channel.blueScreen(message.c_str());
            } else {
                channel.blueScreen(static_cast<int>(random.below(0xFFFFFFFFu)), message.c_str());
            }
            bytes += length;
            ++blueScreens;
        }
        ASSERT_TRUE(fake::canaryIntact()) << "operation " << operations << ", seed " << seed;
        if (mustBeOnScreen) {
            ASSERT_LT(fake::cursorPosition(), CELLS)
                << "operation " << operations << ", seed " << seed;
        }
    }
    std::printf("%ld bytes in %ld operations, %ld blue screens\n", bytes, operations, blueScreens);
}

} // namespace
