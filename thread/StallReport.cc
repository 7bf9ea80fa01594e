/*
 * Tells which blocked activities wait where, once the scheduler has counted a long enough wait
 * with none to run. The scheduler's tick calls report() with interrupts off, so the list of
 * activities holds still while it is walked, first to look for a sleeper on the clock, then to
 * build the text. The append helpers hand the write position along: each takes it with the
 * buffer's end and returns the new one.
 */
#include "thread/StallReport.h"

#include "interrupts/Gate.h"
#include "interrupts/GateNames.h"
#include "interrupts/InterruptGuardian.h"
#include "platform/crash/SymbolTable.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"
#include "platform/text/lastRow.h"
#include "thread/Activity.h"
#include "thread/Clock.h"
#include "thread/Hello.h"

namespace
{

const int TEXT_LENGTH = 1024;

// Not a local: the tick arrives on the stack of the activity that blocked or finished last, and
// this would fill a quarter of a 4096-byte one.
char stallText[TEXT_LENGTH];

unsigned int address(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<unsigned long>(pointer));
}

bool same(const char* first, const char* second)
{
    while (*first != '\0' && *first == *second) {
        ++first;
        ++second;
    }
    // True only where both strings end together: "Hell" against "Hello" stops at '\0' and 'o',
    // which differ.
    return *first == *second;
}

// How an object is named by the table: "ring+0x1C", or "0x00123456" outside every symbol.
char* appendPlace(char* at, char* end, const void* object)
{
    unsigned int offset;
    const char* symbol = SymbolTable::find(address(object), offset);
    if (symbol == nullptr) {
        at = GateNames::append(at, end, "0x");
        return GateNames::append(at, end, NumberText(address(object), 16, 8).get());
    }
    at = GateNames::append(at, end, GateNames::withoutUnnamedNamespace(symbol));
    if (offset != 0) {
        at = GateNames::append(at, end, "+0x");
        at = GateNames::append(at, end, NumberText(offset, 16).get());
    }
    return at;
}

} // namespace

char* StallReport::appendActivity(char* at, char* end, const Activity* activity)
{
    const char* name = GateNames::classOf(activity);
    if (name != nullptr && same(name, "Hello")) {
        // The downcast rests on the class name just compared.
        return GateNames::append(at, end, static_cast<const Hello*>(activity)->name);
    }
    at = GateNames::append(at, end, name != nullptr ? name : "activity");
    unsigned int offset;
    // Only a symbol that starts exactly at the object names it; an activity inside something
    // larger gets its address instead.
    if (SymbolTable::find(address(activity), offset) != nullptr && offset == 0) {
        at = GateNames::append(at, end, " ");
        return appendPlace(at, end, activity);
    }
    at = GateNames::append(at, end, " at 0x");
    return GateNames::append(at, end, NumberText(address(activity), 16, 8).get());
}

void StallReport::report()
{
    // A sleep on the clock: its wait queue lies in the clock's object, whose symbol starts at
    // the gate registered for the timer's vector.
    unsigned int clock = address(InterruptGuardian::gate(Clock::VECTOR));
    for (const Activity* activity = Activity::all; activity != nullptr;
         activity = activity->nextOfAll) {
        unsigned int offset;
        const WaitQueue* queue = activity->waitingIn;
        // The queue's address less its offset is the start of the symbol around it: 0x101C with
        // offset 0x1C gives 0x1000, to compare with the clock's. One such sleeper silences the
        // whole report, and for the rest of this wait, since tick() asks once.
        if (activity->state == Activity::BLOCKED && queue != nullptr &&
            SymbolTable::find(address(queue), offset) != nullptr &&
            address(queue) - offset == clock) {
            return;
        }
    }
    char* end = stallText + TEXT_LENGTH;
    char* at = GateNames::append(stallText, end, "stalled:");
    const char* separator = " ";
    for (const Activity* activity = Activity::all; activity != nullptr;
         activity = activity->nextOfAll) {
        const WaitQueue* queue = activity->waitingIn;
        if (activity->state != Activity::BLOCKED || queue == nullptr) {
            continue;
        }
        at = GateNames::append(at, end, separator);
        separator = "; ";
        at = appendActivity(at, end, activity);
        at = GateNames::append(at, end, " waits in ");
        at = GateNames::append(at, end, queue->getName());
        const Activity* joined = nullptr;
        for (const Activity* other = Activity::all; other != nullptr; other = other->nextOfAll) {
            // A queue that is some activity's joiners means a wait in join(), so the text names
            // the activity waited for.
            if (queue == &other->joiners) {
                joined = other;
            }
        }
        if (joined != nullptr) {
            at = GateNames::append(at, end, " for ");
            at = appendActivity(at, end, joined);
        } else {
            at = GateNames::append(at, end, " at ");
            at = appendPlace(at, end, queue);
        }
    }
    // The row has no room for the time.
    showOnLastRow(stallText);
    DebugConsole::write("stalled: no activity could run for 2 s:");
    // Skips the 8 characters of "stalled:" (sizeof counts the terminator too), as the line above
    // has its own opening.
    DebugConsole::write(stallText + sizeof "stalled:" - 1);
    DebugConsole::write("\n");
}
