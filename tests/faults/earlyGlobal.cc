// A global of a student's in a unit of its own (a thread/ unit, say) whose constructor runs
// before those of the main unit: before the guardian, the screen's channel and the stream on it
// are constructed. Which unit's constructors come first depends on the link order, which GCC's
// link-time optimisation reverses; the init priority puts this one first in every build.
#include "platform/boot/multiboot.h"
#include "tests/scenarios/commandLine.h"

namespace
{

// Null, so that the write through it is a null write the compiler cannot see.
int* volatile nowhere;

} // namespace

// Makes a null write in its constructor when the scenario says so.
class EarlyGlobal
{
public:
    EarlyGlobal()
    {
        if (sameWord(scenarioText(bootCommandLine()), "constructor-in-own-unit")) {
            *nowhere = 1;
        }
    }
};

EarlyGlobal earlyGlobal __attribute__((init_priority(200)));
