#include "platform/crash/CrashReport.h"

#include "machine/primitives.h"
#include "platform/boot/SymbolTable.h"
#include "platform/boot/fatalError.h"
#include "platform/boot/kernelCheck.h"
#include "platform/boot/segments.h"
#include "platform/crash/CrashAnalysis.h"
#include "platform/interrupts/TaskStates.h"
#include "platform/interrupts/fatalPath.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/interrupts/vectors.h"
#include "platform/memory/stacks.h"
#include "platform/processor/halt.h"
#include "platform/processor/privileged.h"
#include "platform/text/DebugConsole.h"
#include "platform/text/NumberText.h"
#include "platform/text/SerialConsole.h"
#include "platform/text/textMemory.h"
#include "platform/text/textScreen.h"

extern "C" {
// From interruptEntry.S: the return address of guardian's call in interrupt_common.
extern const unsigned char interrupt_return[];
// From the linker script: the image's code, read-only data up to __readonly_end, data, bss, and
// its table of functions.
extern const unsigned char __text_start[];
extern const unsigned char __text_end[];
extern const unsigned char __readonly_end[];
extern const unsigned char __bss_start[];
extern const unsigned char __bss_end[];
extern const unsigned char __symbol_table_start[];
extern const unsigned char __symbol_table_end[];
}

namespace
{

const int MAX_STACKS = 16;

// The line on the debug console that ends every report.
const char HALTED[] = "kernel halted: ";

// The summary's rows on the blue screen.
const int VECTOR_ROW = 2;
const int CAUSE_ROW = 3;
const int PLACE_ROW = 4;
const int SOURCE_ROW = 5;
const int SERIAL_ROW = 6;

// The report's steps, in order (writeSteps).
enum Step {
    READ,
    PAINT,
    ANALYSIS,
    SUMMARY,
    HEADER,
    CAUSE,
    REGISTERS,
    STACK,
    BACKTRACE,
    END,
    SHOW,
    HALTED_LINE,
    // No step: every step has ended.
    ENDED
};

// Everything the steps print, worked out once.
struct Crash {
    // The registers of the interrupted code, or of the halt, and its stack pointer.
    const InterruptFrame* registers;
    unsigned int esp;
    unsigned int control[3];
    // The vector whose frame gave the registers; -1 for a halt.
    int vector;
    // For a halt with a reason inside a gate: the gate's vector; else -1.
    int duringVector;
    bool hasErrorCode;
    bool bySoftware;
    const char* reason;
    CrashAnalysis::Cause cause;
    int causeStack;
    int stack;
    CrashAnalysis::Stack stacks[MAX_STACKS];
    int stackCount;
};

Crash crash;

// The halt's caller: its registers, where it called and its stack pointer after the call; the
// blue-screen message and the reason it brings; whether it halts inside a first fault's gate.
InterruptFrame haltFrame;
// A later halt, inside the report, as the policy for a fault there sees it.
InterruptFrame haltInReport;
const char* haltMessage;
const char* haltReason;
bool haltInGate;

bool sameText(const char* first, const char* second)
{
    while (*first != '\0' && *first == *second) {
        ++first;
        ++second;
    }
    return *first == *second;
}

// The report's text: on the serial port, and where the screen is drawn, on the debug console
// as well.
void say(const char* text)
{
    SerialConsole::write(text);
    if (textMemoryDrawn()) {
        DebugConsole::write(text);
    }
}

unsigned int readWord(unsigned int address)
{
    return *reinterpret_cast<const volatile unsigned int*>(address);
}

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

// The blue screen's cells and cursor, written here rather than through the screen's layer.
void paintRow(int row, const char* text)
{
    volatile unsigned short* cell =
        reinterpret_cast<volatile unsigned short*>(TextScreen::MEMORY) + row * TextScreen::COLUMNS;
    for (int column = 0; column < TextScreen::COLUMNS; ++column) {
        unsigned char character = static_cast<unsigned char>(*text);
        if (*text != '\0') {
            ++text;
        }
        cell[column] = static_cast<unsigned short>(TextScreen::BLUE_SCREEN << 8 | character);
    }
}

void placeCursor(int row, unsigned int column)
{
    placeTextCursor(static_cast<unsigned int>(row * TextScreen::COLUMNS) + column);
}

CrashAnalysis analysis()
{
    return CrashAnalysis(crash.stacks, crash.stackCount);
}

// One line of text, built without a library and cut at its capacity.
class Line
{
public:
    Line() : length(0) { text[0] = '\0'; }

    // Empty again (an assignment of a whole line would be a copy the compiler may hand to a
    // memcpy the images do not have).
    void clear()
    {
        length = 0;
        text[0] = '\0';
    }

    Line& add(const char* part)
    {
        while (*part != '\0' && length < CAPACITY) {
            text[length++] = *part++;
        }
        text[length] = '\0';
        return *this;
    }

    // The characters from begin up to end.
    Line& add(const char* begin, const char* end)
    {
        while (begin != end && *begin != '\0' && length < CAPACITY) {
            text[length++] = *begin++;
        }
        text[length] = '\0';
        return *this;
    }

    Line& addHex(unsigned int value) { return add(NumberText(value, 16, 8).get()); }

    Line& addDecimal(unsigned int value) { return add(NumberText(value, 10).get()); }

    // Hexadecimal without leading zeros.
    Line& addShortHex(unsigned int value) { return add(NumberText(value, 16).get()); }

    Line& addVector(int vector)
    {
        add("vector ").addDecimal(static_cast<unsigned int>(vector)).add(" (");
        return add(CrashAnalysis::vectorName(vector)).add(")");
    }

    Line& addRange(const CrashAnalysis::Stack& stack)
    {
        return addHex(stack.bottom).add("-").addHex(stack.top);
    }

    const char* get() const { return text; }

    int size() const { return length; }

    // Whether the text fits in width characters, none of it cut at the capacity.
    bool fits(int width) const { return length <= width && length < CAPACITY; }

    void send() const
    {
        say(text);
        say("\n");
    }

    void tell() const
    {
        DebugConsole::write(text);
        DebugConsole::write("\n");
    }

private:
    static const int CAPACITY = 95;
    char text[CAPACITY + 1];
    int length;
};

// The registers of frame, whose interrupted flow's stack pointer is esp.
// Not inlined, so that a debugger (and a test) can stop in the reading of the first fault.
__attribute__((noinline)) void fromFrame(const InterruptFrame& frame, unsigned int esp)
{
    crash.registers = &frame;
    crash.esp = esp;
    crash.vector = static_cast<int>(frame.vector);
    bool withErrorCode = CrashAnalysis::hasErrorCode(crash.vector);
    crash.bySoftware = withErrorCode && frame.errorCode == SOFTWARE_ERROR_CODE;
    crash.hasErrorCode = withErrorCode && !crash.bySoftware;
}

// The frame that interrupt_common left for the gate of a line or a software vector that the
// code at framePointer runs in, found above the frame pointer whose return address is
// interrupt_return; null outside every such gate.
const InterruptFrame* gateFrameAbove(unsigned int framePointer)
{
    CrashAnalysis stacks = analysis();
    unsigned int found = stacks.frameReturningTo(framePointer, address(interrupt_return), readWord);
    if (found == 0) {
        return nullptr;
    }
    // Above the return address: guardian's argument, then the frame (interruptEntry.S), which
    // must lie on the same stack.
    unsigned int frame = found + 12;
    if (stacks.stackHolding(frame + sizeof(InterruptFrame) - 1) != stacks.stackHolding(found)) {
        return nullptr;
    }
    return reinterpret_cast<const InterruptFrame*>(frame);
}

// The frame for a fault at the first instruction of a line's or software vector's gate, before
// the gate has pushed a frame pointer: the guardian jumps to the gate, so the return address on
// top of the faulting stack is interrupt_return itself. Null where it is not.
const InterruptFrame* gateFrameAtEntry(unsigned int stackPointer)
{
    CrashAnalysis stacks = analysis();
    int stack = stacks.stackHolding(stackPointer);
    if (stack < 0 || stacks.stackHolding(stackPointer + 3) != stack ||
        readWord(stackPointer) != address(interrupt_return)) {
        return nullptr;
    }
    // Above the return address: guardian's argument, then the frame.
    unsigned int frame = stackPointer + 8;
    if (stacks.stackHolding(frame + sizeof(InterruptFrame) - 1) != stack) {
        return nullptr;
    }
    return reinterpret_cast<const InterruptFrame*>(frame);
}

// The halt as its caller made it. Built without optimisation, CPU::halt() is a function of its
// own, which called cpu_halt: the halt is then its caller's, one frame further up.
void leaveHaltWrapper(InterruptFrame& halt)
{
    unsigned int offset = 0;
    const char* function = SymbolTable::find(halt.eip - 1, offset);
    CrashAnalysis stacks = analysis();
    int stack = stacks.stackHolding(halt.ebp);
    if (function == nullptr || !sameText(function, "CPU::halt()") || stack < 0 ||
        stacks.stackHolding(halt.ebp + 7) != stack) {
        return;
    }
    halt.eip = readWord(halt.ebp + 4);
    halt.esp = halt.ebp + 8;
    halt.ebp = readWord(halt.ebp);
}

// How the kernel got here: which vector, whose registers. Runs before anything else of the
// report, and reads nothing but fatal_path, the table of stacks and the frames.
void readFirstFault()
{
    static const InterruptFrame NO_REGISTERS = {};
    crash.registers = &NO_REGISTERS;
    crash.esp = 0;
    // The port may have been given up, or its state damaged, before anything went wrong.
    SerialConsole::initialize();
    crash.stackCount = 0;
    for (const StackDefinition* definition = __stack_table_start;
         definition != __stack_table_end && crash.stackCount < MAX_STACKS; ++definition) {
        CrashAnalysis::Stack& stack = crash.stacks[crash.stackCount++];
        stack.name = definition->name;
        stack.bottom = address(definition->bottom);
        stack.top = address(definition->bottom) + definition->size;
    }
    crash.reason = fatal_path.haltReason;
    crash.vector = -1;
    crash.duringVector = -1;
    crash.hasErrorCode = false;
    crash.bySoftware = false;
    crash.control[0] = privileged::readCR0();
    crash.control[1] = privileged::readCR2();
    crash.control[2] = privileged::readCR3();
    const InterruptFrame* halt = fatal_path.halt;
    if (fatal_path.frame != nullptr) {
        fromFrame(*fatal_path.frame, fatal_path.frame->esp);
        // CR2 as the first fault left it.
        crash.control[1] = fatal_path.faultAddress;
        // A fault inside a gate (a recursion there overflows the stack of the flow it
        // interrupted): the gate is named beside it.
        const InterruptFrame* gate = gateFrameAbove(crash.registers->ebp);
        if (gate == nullptr) {
            gate = gateFrameAtEntry(crash.esp);
        }
        if (gate != nullptr) {
            crash.duringVector = static_cast<int>(gate->vector);
        }
    } else if (halt != nullptr) {
        const InterruptFrame* gate = gateFrameAbove(halt->ebp);
        if (gate != nullptr) {
            fromFrame(*gate, address(&gate->eflags) + 4);
        }
    }
    if (halt != nullptr && (crash.reason != nullptr || crash.vector < 0)) {
        // The halt itself, where it was called, beside the gate it happened in.
        crash.duringVector = crash.vector;
        if (halt == &haltFrame) {
            leaveHaltWrapper(haltFrame);
        }
        fromFrame(*halt, halt->esp);
        crash.vector = -1;
        crash.hasErrorCode = false;
        crash.bySoftware = false;
    }
    fatal_path.faultRead = true;
}

// The cause in the report's words, without its label; nothing where it is not known.
void addCause(Line& line)
{
    if (crash.cause == CrashAnalysis::UNKNOWN) {
        return;
    }
    line.add(CrashAnalysis::causeText(crash.cause));
    if (crash.causeStack >= 0) {
        line.add(" of ").add(crash.stacks[crash.causeStack].name).add(" (");
        line.addRange(crash.stacks[crash.causeStack]).add(")");
    }
    if (crash.cause != CrashAnalysis::STACK_OVERFLOW) {
        line.add(" at ").addHex(crash.control[1]);
    }
}

void analyse()
{
    CrashAnalysis stacks = analysis();
    crash.cause = stacks.cause(crash.vector, crash.hasErrorCode, crash.registers->errorCode,
                               crash.control[1], crash.esp, crash.causeStack);
    crash.stack = crash.cause == CrashAnalysis::STACK_OVERFLOW ? crash.causeStack
                                                               : stacks.stackHolding(crash.esp);
}

// "executing data at ADDRESS (region)" where address lies in the image's data or on a stack,
// and true; nothing, and false, where it lies in code or outside both.
bool addDataRegion(Line& line, unsigned int eip)
{
    int stack = analysis().stackHolding(eip);
    const char* region = nullptr;
    if (eip >= address(__text_start) && eip < address(__text_end)) {
        return false;
    } else if (stack >= 0) {
        region = crash.stacks[stack].name;
    } else if (eip >= address(__text_end) && eip < address(__readonly_end)) {
        region = "read-only data";
    } else if (eip >= address(__readonly_end) && eip < address(__bss_start)) {
        region = "data";
    } else if (eip >= address(__bss_start) && eip < address(__bss_end)) {
        region = "bss";
    } else if (eip >= address(__symbol_table_start) && eip < address(__symbol_table_end)) {
        region = "the symbol table";
    } else if (eip >= TextScreen::MEMORY &&
               eip < TextScreen::MEMORY + 2 * TextScreen::ROWS * TextScreen::COLUMNS) {
        region = "text memory";
    } else {
        return false;
    }
    line.add("executing data at ").addHex(eip).add(stack >= 0 ? " (on the stack " : " (");
    line.add(region).add(")");
    return true;
}

// How much of a function's name the blue screen's place row shows, where the whole does not
// fit in its 80 columns: all of it, without the parameter list, the last two parts of its
// qualified name (the class and the member), or the last part only.
enum NameForm { WHOLE_NAME, WITHOUT_PARAMETERS, LAST_TWO_PARTS, LAST_PART, NAME_FORMS };

// name in form: a demangled name's parameter list is its last parenthesis outside every
// template argument list and every other parenthesis that no "::" follows (in
// "(anonymous namespace)::f(int) const" the second), and its parts are separated by "::"
// outside them. A name without a parameter list (the compiler's own, an assembly routine's, a
// local function's, whose symbol the link-time optimisation names without one) has just its
// parts.
void addName(Line& line, const char* name, NameForm form)
{
    if (form == WHOLE_NAME) {
        line.add(name);
        return;
    }
    const char* parameters = nullptr;
    const char* group = nullptr;
    int depth = 0;
    const char* end = name;
    for (; *end != '\0'; ++end) {
        if (*end == '(' && depth == 0) {
            group = end;
        }
        if (*end == '<' || *end == '(' || *end == '{') {
            ++depth;
        } else if ((*end == '>' || *end == ')' || *end == '}') && depth > 0) {
            --depth;
            // A group that a part follows is a qualifier ("(anonymous namespace)::").
            if (depth == 0 && *end == ')' && group != nullptr &&
                !(end[1] == ':' && end[2] == ':')) {
                parameters = group;
            }
        }
    }
    if (parameters != nullptr) {
        end = parameters;
    }
    const char* last = name;
    const char* secondLast = name;
    depth = 0;
    for (const char* c = name; c + 1 < end; ++c) {
        if (*c == '<' || *c == '(' || *c == '{') {
            ++depth;
        } else if ((*c == '>' || *c == ')' || *c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && c[0] == ':' && c[1] == ':') {
            secondLast = last;
            last = c + 2;
            ++c;
        }
    }
    const char* begin = form == LAST_PART ? last : form == LAST_TWO_PARTS ? secondLast : name;
    line.add(begin, end);
}

// The place row: "at EIP", then " in INNERMOST, inlined into FUNCTION+0xOFFSET",
// " in FUNCTION+0xOFFSET" or " in INNERMOST" (a null function: the innermost alone, without an
// offset), where either may be null; the innermost in innerForm, the function in outerForm,
// cut after outerLimit characters and marked "..." where it is longer.
void buildPlaceRow(Line& row, unsigned int eip, const char* innermost, NameForm innerForm,
                   const char* function, NameForm outerForm, int outerLimit, unsigned int offset)
{
    row.clear();
    row.add("at ").addHex(eip);
    if (innermost != nullptr) {
        row.add(" in ");
        addName(row, innermost, innerForm);
        if (function != nullptr) {
            row.add(", inlined into ");
        }
    } else if (function != nullptr) {
        row.add(" in ");
    }
    if (function != nullptr) {
        Line name;
        addName(name, function, outerForm);
        if (name.size() > outerLimit) {
            row.add(name.get(), name.get() + outerLimit).add("...");
        } else {
            row.add(name.get());
        }
        row.add("+0x").addShortHex(offset);
    }
}

// The place row, fitted into the screen's width: the function the innermost was inlined into
// (or the one function) is shortened first, form by form, then cut, its offset kept, as long as
// a few of its characters are left; as the innermost is the one the source line belongs to, it
// is kept whole until then, and then shown alone, shortened as needed. Where nothing fits, the
// row is cut at the screen's edge. The serial report's backtrace names every function whole
// (tools/symbolize).
void addPlaceRow(Line& place, unsigned int eip, const char* innermost, const char* function,
                 unsigned int offset)
{
    // The fewest characters of a cut function's name worth showing.
    const int FEWEST_SHOWN = 8;
    const int WIDTH = TextScreen::COLUMNS;
    Line row;
    for (int form = WHOLE_NAME; form < NAME_FORMS; ++form) {
        buildPlaceRow(row, eip, innermost, WHOLE_NAME, function, NameForm(form), WIDTH, offset);
        if (row.fits(WIDTH)) {
            place.add(row.get());
            return;
        }
    }
    if (function != nullptr) {
        // The row with nothing of the function's name but its mark says how much of it fits.
        buildPlaceRow(row, eip, innermost, WHOLE_NAME, function, LAST_PART, 0, offset);
        int room = WIDTH - row.size();
        if (row.fits(WIDTH) && room >= FEWEST_SHOWN) {
            buildPlaceRow(row, eip, innermost, WHOLE_NAME, function, LAST_PART, room, offset);
            place.add(row.get());
            return;
        }
    }
    for (int form = WHOLE_NAME; innermost != nullptr && form < NAME_FORMS; ++form) {
        buildPlaceRow(row, eip, innermost, NameForm(form), nullptr, WHOLE_NAME, 0, 0);
        if (row.fits(WIDTH)) {
            break;
        }
    }
    place.add(row.get());
}

// EIP's place in the code: the innermost function, where the compiler inlined it into another
// (the student's code), with the function it lies in and its offset, and its source line.
void addCodePlace(Line& place, Line& source)
{
    SymbolTable table = SymbolTable::image();
    // A halt's EIP is the return address of its call, and a trap's (int3, into, `int n` for a
    // software vector or one with an error code) lies behind the instruction that raised it:
    // their line and function are that instruction's, one byte back (a call that never returns
    // may end its function). A halt's function is the one that called, whatever of the run-time
    // was inlined into it.
    bool halt = crash.vector < 0;
    bool trap = crash.bySoftware || crash.vector == BREAKPOINT_VECTOR ||
                crash.vector == OVERFLOW_VECTOR || crash.vector >= SOFTWARE_VECTORS;
    unsigned int callBack = halt || trap ? 1 : 0;
    unsigned int offset = 0;
    const char* function = table.lookup(crash.registers->eip - callBack, offset);
    offset += callBack;
    const char* file = nullptr;
    unsigned int line = 0;
    const char* innermost = table.place(crash.registers->eip - callBack, file, line);
    if (halt) {
        innermost = nullptr;
    }
    if (innermost == nullptr || *innermost == '\0' || function == nullptr ||
        sameText(innermost, function)) {
        innermost = nullptr;
    }
    addPlaceRow(place, crash.registers->eip, innermost, function, offset);
    // A failed check's halt lies in the run-time's code: its place is where the check was made.
    if (halt && failedCheck.reason != nullptr && failedCheck.reason == crash.reason &&
        failedCheck.file != nullptr) {
        file = failedCheck.file;
        line = failedCheck.line;
    }
    if (file != nullptr) {
        source.add("source: ").add(file).add(":").addDecimal(line);
    }
}

void paintScreenSummary()
{
    Line vector;
    if (crash.vector >= 0) {
        vector.add(CrashAnalysis::vectorName(crash.vector)).add(" (vector ");
        vector.addDecimal(static_cast<unsigned int>(crash.vector)).add(")");
    } else {
        vector.add("halt: ").add(crash.reason != nullptr ? crash.reason : "the kernel stopped");
    }
    if (crash.duringVector >= 0) {
        vector.add(", in the gate of vector ");
        vector.addDecimal(static_cast<unsigned int>(crash.duringVector));
    }
    paintRow(VECTOR_ROW, vector.get());
    Line cause;
    addCause(cause);
    paintRow(CAUSE_ROW, cause.get());
    Line place;
    Line source;
    // A fault whose EIP lies in data or on a stack ran into something that is no code: named as
    // such, with neither a function nor a source line, whatever symbol lies there.
    if (crash.vector < 0 || !addDataRegion(place, crash.registers->eip)) {
        addCodePlace(place, source);
    }
    paintRow(PLACE_ROW, place.get());
    paintRow(SOURCE_ROW, source.get());
}

// The summary's last row, where the report went, once it has been written; then the screen is
// shown where the platform draws it (below a blue screen whose cursor is placed already).
void showWhereTheReportWent()
{
    switch (SerialConsole::state()) {
    case SerialConsole::SENDING:
        paintRow(SERIAL_ROW, "full report on the first serial port");
        break;
    case SerialConsole::MISSING:
        paintRow(SERIAL_ROW, "no full report: the first serial port is missing");
        break;
    case SerialConsole::STUCK:
        paintRow(SERIAL_ROW, "no full report: the first serial port does not send");
        break;
    }
    showTextMemory();
}

// The report's first line: the vector, or the halt and its reason.
Line& addFirstLine(Line& line)
{
    if (crash.vector >= 0) {
        line.addVector(crash.vector);
        if (crash.hasErrorCode) {
            line.add(" error ").addHex(crash.registers->errorCode);
        } else if (crash.bySoftware) {
            line.add(" raised by software");
        }
        return line;
    }
    return line.add("halt: ").add(crash.reason != nullptr ? crash.reason
                                                          : "the kernel stopped for good");
}

void writeHeader()
{
    say("\n*** crash report ***\n");
    Line first;
    addFirstLine(first).send();
    if (crash.duringVector >= 0) {
        Line().add("during: ").addVector(crash.duringVector).send();
    }
}

// One line of registers, "NAME=VALUE" each, a blank between.
void writeRegisterLine(const char* const* names, const unsigned int* values, int count)
{
    Line line;
    for (int index = 0; index < count; ++index) {
        line.add(index == 0 ? "" : " ").add(names[index]).add("=").addHex(values[index]);
    }
    line.send();
}

void writeRegisters()
{
    const InterruptFrame& r = *crash.registers;
    static const char* const PLACE[] = {"EIP", "CS", "EFLAGS"};
    static const char* const FIRST[] = {"EAX", "EBX", "ECX", "EDX"};
    static const char* const SECOND[] = {"ESI", "EDI", "EBP", "ESP"};
    static const char* const CONTROL[] = {"CR0", "CR2", "CR3"};
    const unsigned int place[] = {r.eip, r.cs, r.eflags};
    const unsigned int first[] = {r.eax, r.ebx, r.ecx, r.edx};
    const unsigned int second[] = {r.esi, r.edi, r.ebp, crash.esp};
    writeRegisterLine(PLACE, place, 3);
    writeRegisterLine(FIRST, first, 4);
    writeRegisterLine(SECOND, second, 4);
    writeRegisterLine(CONTROL, crash.control, 3);
}

void writeStack()
{
    if (crash.stack < 0) {
        Line().add("stack: none holds ESP").send();
        return;
    }
    const CrashAnalysis::Stack& stack = crash.stacks[crash.stack];
    unsigned int size = stack.top - stack.bottom;
    // The stack pointer of an overflow left the stack: all of it was used, whatever paint is
    // left where a frame was reserved but not yet written.
    unsigned int used = crash.cause == CrashAnalysis::STACK_OVERFLOW
                            ? size
                            : analysis().used(crash.stack, readWord);
    Line line;
    line.add("stack: ").add(stack.name).add(" ").addRange(stack);
    line.add(" used ").addDecimal(used).add(" of ").addDecimal(size).add(" bytes").send();
}

// Not inlined, so that a debugger can stop inside the report.
__attribute__((noinline)) void writeBacktrace()
{
    unsigned int addresses[CrashAnalysis::MAX_BACKTRACE];
    unsigned int leftOut = 0;
    int found = analysis().backtraceEnds(crash.registers->eip, crash.registers->ebp, readWord,
                                         addresses, leftOut);
    say("backtrace:\n");
    for (int index = 0; index < found; ++index) {
        if (index == CrashAnalysis::NEWEST_ENTRIES && leftOut > 0) {
            Line().add("(").addDecimal(leftOut).add(" frames left out)").send();
        }
        Line().addHex(addresses[index]).send();
    }
}

// The blue screen of a halt that brings its message.
void paintHaltMessage()
{
    if (fatal_path.haltMessage != nullptr && !fatal_path.screenPainted) {
        showFatalError(fatal_path.haltMessage);
    }
    fatal_path.screenPainted = true;
}

void writeCause()
{
    Line cause;
    addCause(cause.add("cause: "));
    if (crash.cause != CrashAnalysis::UNKNOWN) {
        cause.send();
    }
}

// Runs step's part of the report where step is the report's next: it begins now, and is never
// tried again, so that a fault inside a step skips just that one. Not inlined: the code every
// step shares.
__attribute__((noinline)) void runStep(Step step, void (*part)())
{
    if (fatal_path.reportStep > step) {
        return;
    }
    fatal_path.reportStep = step + 1;
    part();
}

void writeEnd()
{
    say("end of crash report\n");
}

// Last, once the screen and the report are whole: whoever watches the machine from outside
// waits for nothing more.
void tellHalted()
{
    Line halted;
    addFirstLine(halted.add(HALTED)).tell();
}

// The report, step by step; after a fault inside it, the steps not yet begun, but for the
// halted line, which each caller tells once the screen is whole. Not inlined: its two callers
// share it.
__attribute__((noinline)) void writeSteps()
{
    runStep(READ, readFirstFault);
    runStep(PAINT, paintHaltMessage);
    runStep(ANALYSIS, analyse);
    runStep(SUMMARY, paintScreenSummary);
    runStep(HEADER, writeHeader);
    runStep(CAUSE, writeCause);
    runStep(REGISTERS, writeRegisters);
    runStep(STACK, writeStack);
    runStep(BACKTRACE, writeBacktrace);
    runStep(END, writeEnd);
    runStep(SHOW, showWhereTheReportWent);
}

// The halted line, once the screen is whole, and with it the report's end: every step has ended.
void endReport()
{
    runStep(HALTED_LINE, tellHalted);
    fatal_path.reportStep = ENDED + 1;
}

// The halt, on the fatal stack: the report, once per run, then the halt for good.
[[noreturn]] void reportHalt()
{
    // A halt inside a first fault's gate reports that fault; any other is the first itself.
    if (!haltInGate) {
        beginFatalPath(FATAL_REPORT, nullptr, privileged::readCR2());
    }
    fatal_path.stage = FATAL_REPORT;
    fatal_path.halt = &haltFrame;
    fatal_path.haltMessage = haltMessage;
    fatal_path.haltReason = haltReason;
    CrashReport::write();
    halt_for_good();
}

// The halt, from its caller's frame: always inlined into cpu_halt and fatal_halt, so that its
// frame is theirs and its return address lies in their caller.
__attribute__((always_inline)) inline void haltFrom(const char* message, const char* reason)
{
    // The caller's registers, as this function's start left them.
    unsigned int eax, ebx, ecx, edx, esi, edi;
    asm volatile("" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx), "=S"(esi), "=D"(edi));
    privileged::disableInterrupts();
    const unsigned int* frame = static_cast<const unsigned int*>(__builtin_frame_address(0));
    unsigned int esp = reinterpret_cast<unsigned int>(frame + 2);
    bool onFatalStack = onFatalStacks(esp);
    FatalStage stage = fatal_path.stage;
    if (onFatalStack &&
        (stage == FATAL_REPORT || stage == FATAL_REPORT_FAULTED || stage == FATAL_SHORT)) {
        // A halt inside the report (a failed check, a pure virtual call through an object the
        // first fault left half constructed) is a fault there like any other: halted at once,
        // the machine would show nothing at all. The report reads the first halt's frame.
        haltInReport.vector = HALT_VECTOR;
        haltInReport.eip = frame[1];
        secondFault(&haltInReport);
        halt_for_good();
    }
    haltInGate = onFatalStack && stage == FATAL_GATE;
    haltFrame.edi = edi;
    haltFrame.esi = esi;
    haltFrame.ebp = frame[0];
    haltFrame.esp = esp;
    haltFrame.ebx = ebx;
    haltFrame.edx = edx;
    haltFrame.ecx = ecx;
    haltFrame.eax = eax;
    haltFrame.vector = HALT_VECTOR;
    haltFrame.eip = frame[1];
    haltFrame.cs = KERNEL_CODE;
    haltFrame.eflags = privileged::readFlags();
    haltMessage = message;
    haltReason = reason;
    if (onFatalStack) {
        reportHalt();
    }
    // The caller's stack may be nearly full: the report runs on the fatal stack. The call does
    // not come back, but the compiler is not told so: a function it knew never to return could
    // be called last in its caller, whose return address would then lie beyond it.
    asm volatile("movl %0, %%esp\n\tcall *%1"
                 :
                 : "r"(fatalStack + FATAL_STACK_SIZE), "r"(&reportHalt)
                 : "memory");
}

} // namespace

// The halt's two entries, in their own section, which the linker script marks: until they run
// on the fatal stack, a non-maskable interrupt inside them changes nothing (fatalPath.cc), as
// the halt is under way. So everything they call before the switch is inlined.

// CPU::halt(): the end of every gate's blue screen, whose screen shows the error already.
extern "C" __attribute__((noinline, section(".text.halt_entry"))) void cpu_halt()
{
    haltFrom(nullptr, nullptr);
    halt_for_good();
}

__attribute__((noinline, section(".text.halt_entry"))) void fatal_halt(const char* message,
                                                                       const char* reason)
{
    haltFrom(message, reason);
}

// The end of the kernel: interrupts off, then hlt in a loop, so that a non-maskable interrupt
// that ends the halt returns into the loop and halts again. Called from anywhere (assembly
// too), with anything on the stack: naked, it touches no stack of its own.
extern "C" [[noreturn]] __attribute__((naked)) void halt_for_good()
{
    asm volatile("cli\n"
                 "1:\thlt\n"
                 "\tjmp 1b");
}

// Not inlined, so that a debugger (and a test) can stop at the report's start.
__attribute__((noinline)) void CrashReport::write()
{
    // A halt without a message comes from a gate that has painted its blue screen.
    if (fatal_path.haltMessage == nullptr) {
        fatal_path.screenPainted = true;
    }
    writeSteps();
    endReport();
}

void CrashReport::nameSecondFault(const InterruptFrame* frame)
{
    Line line;
    if (frame != nullptr && frame->vector == HALT_VECTOR) {
        line.add("halt at ").addHex(frame->eip);
    } else if (frame != nullptr) {
        line.addVector(static_cast<int>(frame->vector)).add(" at ").addHex(frame->eip);
    } else {
        line.addVector(DOUBLE_FAULT_VECTOR).add(" at ");
        line.addHex(TaskStates::interruptedByLastResort().eip);
    }
    line.add(" while reporting").send();
}

void CrashReport::writeRest()
{
    if (!fatal_path.screenPainted) {
        // The first fault's gate, or the halt, failed before its blue screen was whole.
        const char* first = "Error : Fault while handling a fault";
        for (int row = 0; row < TextScreen::ROWS; ++row) {
            paintRow(row, row == 0 ? first : "");
        }
        placeCursor(0, sizeof "Error : Fault while handling a fault" - 1);
        fatal_path.screenPainted = true;
    }
    if (!fatal_path.faultRead) {
        // The halt, or the reading of the first fault, failed: that fault as it was before.
        fatal_path.halt = nullptr;
        fatal_path.haltMessage = nullptr;
        fatal_path.reportStep = READ;
    }
    writeSteps();
    // Where the fault came in the drawing of the screen, the drawing starts afresh, once, and
    // before the halted line: whoever waits for that line finds the screen drawn.
    showTextMemory();
    endReport();
}

bool CrashReport::written()
{
    return fatal_path.reportStep > ENDED;
}

void CrashReport::writeShort()
{
    const InterruptFrame* frame = fatal_path.frame;
    say("\n*** crash report ***\n");
    if (frame != nullptr) {
        say("vector ");
        say(NumberText(frame->vector, 10).get());
        say("\nEIP=");
        say(NumberText(frame->eip, 16, 8).get());
        say("\n");
    }
    say("the rest is missing: the report's own code faults\nend of crash report\n");
    DebugConsole::write(HALTED);
    DebugConsole::write("the crash report's own code faults\n");
}
