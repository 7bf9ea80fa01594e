#ifndef INTERRUPTS_GATENAMES_H
#define INTERRUPTS_GATENAMES_H

class Gate;

// A gate as a person reads it, from the image's own table of symbols (no tool outside the
// machine needed): the class of the object, from the symbol of the vtable its first word
// points into, and its handle() with the source file and line where that function begins.
// Used by the checks that name a gate's mistake while the machine runs.
class GateNames
{
public:
    // Appends text to the buffer [buffer, end), cut where the buffer ends; returns the new end
    // of the text (always inside the buffer, which is kept zero-terminated).
    static char* append(char* at, char* end, const char* text);

    // Appends the gate's class ("Clock"; an unnamed namespace left out), or "a gate at
    // 0x...." where the table knows no vtable there.
    static char* appendClass(char* at, char* end, const Gate* gate);

    // Appends the gate's handle() as the table names it, and its file and line:
    // "Clock::handle() in thread/Clock.cc:47"; with shortFile, the file without its folders
    // ("Clock::handle() in Clock.cc:47"), for a screen row.
    static char* appendHandle(char* at, char* end, const Gate* gate, bool shortFile = false);

    // The address of the gate's handle(), from its vtable.
    static unsigned int handleAddress(const Gate* gate);

    // The class of any polymorphic object, from the symbol of its vtable, without an unnamed
    // namespace's part; null where the table knows no vtable there.
    static const char* classOf(const void* object);

    // A symbol's name without the unnamed namespace's part ("(anonymous namespace)::").
    static const char* withoutUnnamedNamespace(const char* name);
};

#endif
