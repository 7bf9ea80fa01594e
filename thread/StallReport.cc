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
const char UNNAMED_NAMESPACE[] = "(anonymous namespace)::";
const char VTABLE_PREFIX[] = "vtable for ";

char text[TEXT_LENGTH];

unsigned int address(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<unsigned long>(pointer));
}

// The rest of name after prefix, or null where name does not begin with it.
const char* after(const char* name, const char* prefix)
{
    while (*prefix != '\0') {
        if (*name++ != *prefix++) {
            return nullptr;
        }
    }
    return name;
}

// A symbol's name without the unnamed namespace's part.
const char* plain(const char* name)
{
    const char* rest = after(name, UNNAMED_NAMESPACE);
    return rest != nullptr ? rest : name;
}

bool same(const char* first, const char* second)
{
    while (*first != '\0' && *first == *second) {
        ++first;
        ++second;
    }
    return *first == *second;
}

// The class of a polymorphic object, from the symbol of its vtable; null where none is known.
const char* classOf(const void* object)
{
    unsigned int offset;
    const char* symbol = SymbolTable::find(*static_cast<const unsigned int*>(object), offset);
    const char* name = symbol != nullptr ? after(symbol, VTABLE_PREFIX) : nullptr;
    return name != nullptr ? plain(name) : nullptr;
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
    at = GateNames::append(at, end, plain(symbol));
    if (offset != 0) {
        at = GateNames::append(at, end, "+0x");
        at = GateNames::append(at, end, NumberText(offset, 16).get());
    }
    return at;
}

} // namespace

char* StallReport::appendActivity(char* at, char* end, const Activity* activity)
{
    const char* name = classOf(activity);
    if (name != nullptr && same(name, "Hello")) {
        return GateNames::append(at, end, static_cast<const Hello*>(activity)->name);
    }
    at = GateNames::append(at, end, name != nullptr ? name : "activity");
    unsigned int offset;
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
        if (activity->state == Activity::BLOCKED && queue != nullptr &&
            SymbolTable::find(address(queue), offset) != nullptr &&
            address(queue) - offset == clock) {
            return;
        }
    }
    char* end = text + TEXT_LENGTH;
    char* at = GateNames::append(text, end, "stalled:");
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
    showOnLastRow(text);
    DebugConsole::write("stalled: no activity could run for 2 s:");
    DebugConsole::write(text + sizeof "stalled:" - 1);
    DebugConsole::write("\n");
}
