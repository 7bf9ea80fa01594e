/*
 * Turns a gate object into readable text through the image's symbol table. The object's first word
 * leads to its vtable, whose symbol gives the class; an entry of that vtable gives the address of
 * handle(), which is looked up for its name, file and line. The appending methods return the new
 * end of the text, so calls chain on one buffer.
 */
#include "interrupts/GateNames.h"

#include "interrupts/Gate.h"
#include "platform/crash/SymbolTable.h"
#include "platform/text/NumberText.h"

namespace
{

// handle() is the third entry of every gate's vtable, after the two destructors that the
// virtual destructor of Gate gives each class (the complete and the deleting one).
const int HANDLE_SLOT = 2;

const char VTABLE_PREFIX[] = "vtable for ";
const char UNNAMED_NAMESPACE[] = "(anonymous namespace)::";

// The rest of text after prefix, or null where text does not begin with it.
const char* after(const char* text, const char* prefix)
{
    while (*prefix != '\0') {
        if (*text++ != *prefix++) {
            return nullptr;
        }
    }
    return text;
}

unsigned int vtableOf(const void* object)
{
    return *static_cast<const unsigned int*>(object);
}

} // namespace

char* GateNames::append(char* at, char* end, const char* text)
{
    // One byte stays free for the terminator: a 4-byte buffer cuts "Clock" to "Clo". The zero is
    // written even when nothing fits, so at must be below end on entry.
    while (*text != '\0' && at + 1 < end) {
        *at++ = *text++;
    }
    *at = '\0';
    return at;
}

const char* GateNames::withoutUnnamedNamespace(const char* name)
{
    const char* rest = after(name, UNNAMED_NAMESPACE);
    return rest != nullptr ? rest : name;
}

const char* GateNames::classOf(const void* object)
{
    unsigned int offset;
    const char* symbol = SymbolTable::find(vtableOf(object), offset);
    // A symbol without the prefix is no vtable, so the result is null rather than a misleading
    // class name.
    const char* name = symbol != nullptr ? after(symbol, VTABLE_PREFIX) : nullptr;
    return name != nullptr ? withoutUnnamedNamespace(name) : nullptr;
}

char* GateNames::appendClass(char* at, char* end, const Gate* gate)
{
    const char* name = classOf(gate);
    if (name == nullptr) {
        at = append(at, end, "a gate at 0x");
        return append(
            at, end,
            NumberText(static_cast<unsigned int>(reinterpret_cast<unsigned long>(gate)), 16, 8)
                .get());
    }
    return append(at, end, name);
}

unsigned int GateNames::handleAddress(const Gate* gate)
{
    // The object's vtable pointer already stands behind the table's header words, at the first
    // function entry, so the slot counts from there.
    return reinterpret_cast<const unsigned int*>(vtableOf(gate))[HANDLE_SLOT];
}

char* GateNames::appendHandle(char* at, char* end, const Gate* gate, bool shortFile)
{
    unsigned int address = handleAddress(gate);
    unsigned int offset;
    const char* function = SymbolTable::find(address, offset);
    if (function == nullptr) {
        at = append(at, end, "its handle() at 0x");
        return append(at, end, NumberText(address, 16, 8).get());
    }
    at = append(at, end, withoutUnnamedNamespace(function));
    const char* file;
    unsigned int line;
    SymbolTable::image().place(address, file, line);
    if (file != nullptr) {
        // Each slash moves file just behind it, so the last one decides: thread/Clock.cc becomes
        // Clock.cc.
        for (const char* rest = file; shortFile && *rest != '\0'; ++rest) {
            if (*rest == '/') {
                file = rest + 1;
            }
        }
        at = append(at, end, " in ");
        at = append(at, end, file);
        at = append(at, end, ":");
        at = append(at, end, NumberText(line, 10).get());
    }
    return at;
}
