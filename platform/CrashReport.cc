#include "platform/CrashReport.h"

#include "platform/CrashAnalysis.h"
#include "platform/InterruptTable.h"
#include "platform/NumberText.h"
#include "platform/SerialConsole.h"
#include "platform/SymbolTable.h"
#include "platform/TaskStates.h"
#include "platform/assemblyHelpers.h"
#include "platform/fatalError.h"
#include "platform/fatalPath.h"
#include "platform/haltReport.h"
#include "platform/interruptFrame.h"
#include "platform/privileged.h"
#include "platform/segments.h"
#include "platform/stacks.h"

extern "C" {
// From the linker script.
extern unsigned char __image_start[];
extern unsigned char __image_end[];
// From interruptEntry.S: the return address of guardian's call for the vectors that do not
// enter through the fatal stack, the double-fault task's stack pointer at its entry, and where
// that stack starts (TaskStates).
extern const unsigned char interrupt_return[];
extern unsigned int double_fault_entry_esp;
// From TaskStates.cc.
extern unsigned char doubleFaultStack[];
}

RESERVED_STACK(fatalStack, FATAL_STACK_SIZE);

namespace
{

const int MAX_STACKS = 16;
// How many frames of the halting code the report looks through for the entry code's return
// address.
const int MAX_HALT_FRAMES = 16;

// The screen: the report adds its summary below the gate's message, in the gate's colours,
// writing text memory itself so that a damaged screen object cannot stop it.
volatile unsigned short* const TEXT_MEMORY = reinterpret_cast<volatile unsigned short*>(0xB8000);
const int COLUMNS = 80;
const int ROWS = 25;
const unsigned short BLUE_SCREEN_CELL = 0x1F00;
const int VECTOR_ROW = 2;
const int CAUSE_ROW = 3;
const int PLACE_ROW = 4;
const int SERIAL_ROW = 6;
const unsigned int CRT_INDEX = 0x3D4;
const unsigned int CRT_DATA = 0x3D5;
const unsigned int CURSOR_HIGH = 14;
const unsigned int CURSOR_LOW = 15;

// Values that a stray write is unlikely to leave behind, so that a damaged flag neither
// silences the report nor changes what it says.
const unsigned int REPORT_BEGUN = 0x52455054;
const unsigned int REPORT_ENTERED = 0x52455045;
const unsigned int SCREEN_FAILED = 0x53435246;
const unsigned int GATE_PAINTED = 0x47415445;

// The report is written in sections, so that a fault inside one of them skips just that one:
// fault_while_handling goes on with the next.
enum Section { PAINT, ANALYSIS, SCREEN, HEADER, CAUSE, REGISTERS, STACK, BACKTRACE, END, SECTIONS };

// How often fault_while_handling may be entered: each entry skips a section at least.
const int MAX_FAULT_ENTRIES = SECTIONS + 2;

struct Registers {
    unsigned int eip, cs, eflags, eax, ebx, ecx, edx, esi, edi, ebp, esp;

    // Field by field: assigning a whole braced list would copy a temporary, which an
    // unoptimised build does with memcpy, and the images link no memcpy.
    void set(unsigned int eipValue, unsigned int csValue, unsigned int eflagsValue,
             unsigned int eaxValue, unsigned int ebxValue, unsigned int ecxValue,
             unsigned int edxValue, unsigned int esiValue, unsigned int ediValue,
             unsigned int ebpValue, unsigned int espValue)
    {
        eip = eipValue;
        cs = csValue;
        eflags = eflagsValue;
        eax = eaxValue;
        ebx = ebxValue;
        ecx = ecxValue;
        edx = edxValue;
        esi = esiValue;
        edi = ediValue;
        ebp = ebpValue;
        esp = espValue;
    }
};

// Everything the sections print, worked out once.
struct Crash {
    Registers registers;
    unsigned int control[3];
    // The vector whose frame gave the registers; -1 for a halt.
    int vector;
    // For a halt with a reason inside a gate: the gate's vector; else -1.
    int duringVector;
    bool hasErrorCode;
    bool bySoftware;
    unsigned int errorCode;
    const char* reason;
    CrashAnalysis::Cause cause;
    int causeStack;
    int stack;
    CrashAnalysis::Stack stacks[MAX_STACKS];
    int stackCount;
};

Crash crash;
unsigned int reportEntered;
unsigned int reportBegun;
int nextSection;
// SCREEN_FAILED where the screen cannot be trusted to show the error: its painting failed.
unsigned int screenFailed;
// GATE_PAINTED once the first fault's gate (or the halt's message) has painted its screen.
unsigned int gatePainted;
int faultEntries;
int sectionsWritten;
// The halt: its blue-screen message still to show, and the frame of the call of halt_report.
const char* haltMessage;
unsigned int haltFrame;

// Inside the fatal path every vector, a software one too, is a fault of the path
// (InterruptTable's fatal table).
void useFatalInterruptTable()
{
    InterruptTable::useFatalTable();
}

// The end of the fatal path: interrupts off, halted for good, the report not called again. A
// non-maskable interrupt returns into the loop.
[[noreturn]] void haltForGood()
{
    privileged::disableInterrupts();
    for (;;) {
        privileged::halt();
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

// One line of text, built without a library and cut at its capacity.
class Line
{
public:
    Line() : length(0) { text[0] = '\0'; }

    Line& add(const char* part)
    {
        while (*part != '\0' && length < CAPACITY) {
            text[length++] = *part++;
        }
        text[length] = '\0';
        return *this;
    }

    Line& addHex(unsigned int value) { return add(NumberText(value, 16, 8).get()); }

    Line& addDecimal(unsigned int value) { return add(NumberText(value, 10).get()); }

    // Hexadecimal without leading zeros.
    Line& addShortHex(unsigned int value) { return add(NumberText(value, 16).get()); }

    const char* get() const { return text; }

private:
    static const int CAPACITY = 95;
    char text[CAPACITY + 1];
    int length;
};

void serialLine(const Line& line)
{
    SerialConsole::write(line.get());
    SerialConsole::write("\n");
}

void paintRow(int row, const char* text)
{
    volatile unsigned short* cell = TEXT_MEMORY + row * COLUMNS;
    for (int column = 0; column < COLUMNS; ++column) {
        unsigned char character = static_cast<unsigned char>(*text);
        if (*text != '\0') {
            ++text;
        }
        cell[column] = static_cast<unsigned short>(BLUE_SCREEN_CELL | character);
    }
}

unsigned int textLength(const char* text)
{
    unsigned int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// The CRT controller's cursor, behind the text, as the gate's blue screen would leave it.
void placeCursor(int row, unsigned int column)
{
    unsigned int position = static_cast<unsigned int>(row * COLUMNS) + column;
    privileged::writePort(CRT_INDEX, CURSOR_HIGH);
    privileged::writePort(CRT_DATA, (position >> 8) & 0xFF);
    privileged::writePort(CRT_INDEX, CURSOR_LOW);
    privileged::writePort(CRT_DATA, position & 0xFF);
}

CrashAnalysis analysis()
{
    return CrashAnalysis(crash.stacks, crash.stackCount);
}

void addVector(Line& line, int vector)
{
    line.add("vector ").addDecimal(static_cast<unsigned int>(vector)).add(" (");
    line.add(CrashAnalysis::vectorName(vector)).add(")");
}

void addRange(Line& line, const CrashAnalysis::Stack& stack)
{
    line.addHex(stack.bottom).add("-").addHex(stack.top);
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
        addRange(line, crash.stacks[crash.causeStack]);
        line.add(")");
    }
    if (crash.cause != CrashAnalysis::STACK_OVERFLOW) {
        line.add(" at ").addHex(crash.control[1]);
    }
}

// Not inlined, so that a debugger (and a test) can stop in the report's analysis.
__attribute__((noinline)) void fromFrame(const InterruptFrame& frame)
{
    crash.vector = static_cast<int>(frame.vector);
    crash.registers.set(frame.eip, frame.cs, frame.eflags, frame.eax, frame.ebx, frame.ecx,
                        frame.edx, frame.esi, frame.edi, frame.ebp, address(&frame.eflags) + 4);
    crash.hasErrorCode = CrashAnalysis::hasErrorCode(crash.vector);
    crash.errorCode = frame.errorCode;
    // `int n` for a vector with an error code pushes none: the entry code then took the
    // return address for the error code, and every word above lies one slot off. The
    // processor's frame is recognised by the code selector where the return address
    // should be (page 0, where 8 would point, is never code).
    if (crash.hasErrorCode && frame.eip == KERNEL_CODE && frame.cs != KERNEL_CODE) {
        crash.bySoftware = true;
        crash.hasErrorCode = false;
        crash.registers.eip = frame.errorCode;
        crash.registers.cs = frame.eip;
        crash.registers.eflags = frame.cs;
        crash.registers.esp = address(&frame.eflags);
    }
}

void fromDoubleFaultTask()
{
    const TaskState& state = TaskStates::interruptedByDoubleFault();
    crash.vector = DOUBLE_FAULT_VECTOR;
    crash.registers.set(state.eip, state.cs, state.eflags, state.eax, state.ebx, state.ecx,
                        state.edx, state.esi, state.edi, state.ebp, state.esp);
    // The processor pushed an error code for a real double fault, none for `int $8`.
    unsigned int stackTop = address(doubleFaultStack) + DOUBLE_FAULT_STACK_SIZE;
    crash.hasErrorCode = double_fault_entry_esp == stackTop - 4;
    crash.bySoftware = !crash.hasErrorCode;
    crash.errorCode = crash.hasErrorCode ? readWord(stackTop - 4) : 0;
}

// Whether frame can be the entry code's: word-aligned, inside the image (every stack is).
bool plausibleFrame(const InterruptFrame* frame)
{
    unsigned int start = address(frame);
    return start % 4 == 0 && start >= address(__image_start) &&
           start + sizeof(InterruptFrame) <= address(__image_end);
}

// The frame that the entry code left for a vector served on the halting code's own stack, found
// by following the halt's frame pointers back to guardian's return into the entry code; null
// if the halt happened outside every gate.
const InterruptFrame* gateFrameOfHalt()
{
    CrashAnalysis stacks = analysis();
    unsigned int framePointer = haltFrame;
    int stack = stacks.stackHolding(framePointer);
    for (int depth = 0; depth < MAX_HALT_FRAMES && stack >= 0 && framePointer % 4 == 0 &&
                        framePointer <= crash.stacks[stack].top - 12;
         ++depth) {
        if (readWord(framePointer + 4) == address(interrupt_return)) {
            // Above guardian's return address: its argument, then the entry code's frame.
            return reinterpret_cast<const InterruptFrame*>(framePointer + 4 + 4 + 4);
        }
        unsigned int caller = readWord(framePointer);
        if (caller <= framePointer || stacks.stackHolding(caller) != stack) {
            break;
        }
        framePointer = caller;
    }
    return nullptr;
}

// How the kernel got here: which vector, whose registers. Runs first, before anything that
// could fault, and takes the fatal path's state over for good.
void begin(const char* reason)
{
    unsigned int state = fatal_state;
    nextSection = PAINT;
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

    crash.reason = reason;
    crash.vector = -1;
    crash.duringVector = -1;
    crash.hasErrorCode = false;
    crash.bySoftware = false;
    crash.errorCode = 0;
    // CR2 as the first fault left it, where the entry code kept it; a later fault changes it.
    crash.control[0] = privileged::readCR0();
    crash.control[1] = privileged::readCR2();
    crash.control[2] = privileged::readCR3();
    const InterruptFrame* frame = fatal_frame;
    if (state == FATAL_EXCEPTION && frame != nullptr && plausibleFrame(frame)) {
        fromFrame(*frame);
        crash.control[1] = fatal_fault_address;
    } else if (state == FATAL_DOUBLE_FAULT) {
        fromDoubleFaultTask();
        crash.control[1] = fatal_fault_address;
    } else if (haltFrame != 0) {
        const InterruptFrame* gateFrame = gateFrameOfHalt();
        if (gateFrame != nullptr) {
            fromFrame(*gateFrame);
        }
    }
    if (haltFrame != 0 && (reason != nullptr || crash.vector < 0)) {
        // The halt itself: where halt_report was called from. A halt with a reason inside a
        // gate is reported there, with the gate's vector beside it.
        crash.duringVector = crash.vector;
        crash.vector = -1;
        crash.hasErrorCode = false;
        crash.bySoftware = false;
        // eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags here.
        unsigned int own[9];
        current_registers(own);
        crash.registers.set(readWord(haltFrame + 4), KERNEL_CODE, own[8], own[0], own[1], own[2],
                            own[3], own[4], own[5], readWord(haltFrame), haltFrame + 8);
    }
    // From here on the first fault is known, and nothing resumes.
    fatal_state = FATAL_HALT;
    reportBegun = REPORT_BEGUN;
}

// The least a report can say when its own analysis keeps faulting: the first fault's vector
// and place as the entry code left them, with as little code as possible.
void writeShortReport()
{
    const InterruptFrame* frame = fatal_frame;
    SerialConsole::write("\n*** crash report ***\n");
    if (reportBegun == REPORT_BEGUN) {
        if (crash.vector >= 0) {
            SerialConsole::write("vector ");
            SerialConsole::writeDecimal(static_cast<unsigned int>(crash.vector));
        } else {
            SerialConsole::write("halt");
        }
        SerialConsole::write("\nEIP=");
        SerialConsole::writeHex(crash.registers.eip);
        SerialConsole::write("\n");
    } else if (fatal_state == FATAL_EXCEPTION && frame != nullptr && plausibleFrame(frame)) {
        SerialConsole::write("vector ");
        SerialConsole::writeDecimal(frame->vector);
        SerialConsole::write("\nEIP=");
        SerialConsole::writeHex(frame->eip);
        SerialConsole::write("\n");
    }
    SerialConsole::write(
        "the rest is missing: the report's own code faults\nend of crash report\n");
}

void analyse()
{
    CrashAnalysis stacks = analysis();
    crash.cause = stacks.cause(crash.vector, crash.hasErrorCode, crash.errorCode, crash.control[1],
                               crash.registers.esp, crash.causeStack);
    crash.stack = crash.cause == CrashAnalysis::STACK_OVERFLOW
                      ? crash.causeStack
                      : stacks.stackHolding(crash.registers.esp);
}

void paintScreenSummary()
{
    if (screenFailed == SCREEN_FAILED) {
        for (int row = 0; row < ROWS; ++row) {
            paintRow(row, "");
        }
        const char* first = "Error : Fault while handling a fault";
        paintRow(0, first);
        placeCursor(0, textLength(first));
    }
    Line vector;
    if (crash.vector >= 0) {
        vector.add(CrashAnalysis::vectorName(crash.vector)).add(" (vector ");
        vector.addDecimal(static_cast<unsigned int>(crash.vector)).add(")");
    } else {
        vector.add("halt: ").add(crash.reason != nullptr ? crash.reason : "the kernel stopped");
        if (crash.duringVector >= 0) {
            vector.add(", in the gate of vector ");
            vector.addDecimal(static_cast<unsigned int>(crash.duringVector));
        }
    }
    paintRow(VECTOR_ROW, vector.get());
    Line cause;
    addCause(cause);
    paintRow(CAUSE_ROW, cause.get());
    Line place;
    unsigned int offset = 0;
    const char* function = SymbolTable::find(crash.registers.eip, offset);
    place.add("at ").addHex(crash.registers.eip);
    if (function != nullptr) {
        place.add(" in ").add(function).add("+0x").addShortHex(offset);
    }
    paintRow(PLACE_ROW, place.get());
    paintRow(SERIAL_ROW, "full report on the first serial port");
}

void writeHeader()
{
    SerialConsole::write("\n*** crash report ***\n");
    Line first;
    if (crash.vector >= 0) {
        addVector(first, crash.vector);
        if (crash.hasErrorCode) {
            first.add(" error ").addHex(crash.errorCode);
        } else if (crash.bySoftware) {
            first.add(" raised by software");
        }
    } else {
        first.add("halt: ").add(crash.reason != nullptr ? crash.reason
                                                        : "the kernel stopped for good");
    }
    serialLine(first);
    if (crash.duringVector >= 0) {
        Line during;
        during.add("during: ");
        addVector(during, crash.duringVector);
        serialLine(during);
    }
}

void writeCause()
{
    Line cause;
    addCause(cause.add("cause: "));
    if (crash.cause != CrashAnalysis::UNKNOWN) {
        serialLine(cause);
    }
}

void writeRegisters()
{
    const Registers& r = crash.registers;
    serialLine(
        Line().add("EIP=").addHex(r.eip).add(" CS=").addHex(r.cs).add(" EFLAGS=").addHex(r.eflags));
    serialLine(Line()
                   .add("EAX=")
                   .addHex(r.eax)
                   .add(" EBX=")
                   .addHex(r.ebx)
                   .add(" ECX=")
                   .addHex(r.ecx)
                   .add(" EDX=")
                   .addHex(r.edx));
    serialLine(Line()
                   .add("ESI=")
                   .addHex(r.esi)
                   .add(" EDI=")
                   .addHex(r.edi)
                   .add(" EBP=")
                   .addHex(r.ebp)
                   .add(" ESP=")
                   .addHex(r.esp));
    serialLine(Line()
                   .add("CR0=")
                   .addHex(crash.control[0])
                   .add(" CR2=")
                   .addHex(crash.control[1])
                   .add(" CR3=")
                   .addHex(crash.control[2]));
}

void writeStack()
{
    if (crash.stack < 0) {
        serialLine(Line().add("stack: none holds ESP"));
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
    line.add("stack: ").add(stack.name).add(" ");
    addRange(line, stack);
    line.add(" used ").addDecimal(used).add(" of ").addDecimal(size).add(" bytes");
    serialLine(line);
}

// Not inlined, so that a debugger can stop inside the report.
__attribute__((noinline)) void writeBacktrace()
{
    unsigned int addresses[CrashAnalysis::MAX_BACKTRACE];
    int found = analysis().backtrace(crash.registers.eip, crash.registers.ebp, readWord, addresses,
                                     CrashAnalysis::MAX_BACKTRACE);
    SerialConsole::write("backtrace:\n");
    for (int index = 0; index < found; ++index) {
        serialLine(Line().addHex(addresses[index]));
    }
}

__attribute__((noinline)) void writeSection(int section)
{
    switch (section) {
    case PAINT:
        if (haltMessage != nullptr) {
            showFatalError(haltMessage);
        }
        gatePainted = GATE_PAINTED;
        break;
    case ANALYSIS:
        analyse();
        break;
    case SCREEN:
        paintScreenSummary();
        break;
    case HEADER:
        writeHeader();
        break;
    case CAUSE:
        writeCause();
        break;
    case REGISTERS:
        writeRegisters();
        break;
    case STACK:
        writeStack();
        break;
    case BACKTRACE:
        writeBacktrace();
        break;
    case END:
        SerialConsole::write("end of crash report\n");
        break;
    default:
        break;
    }
}

// The sections not yet begun; a section that faulted is not tried again.
void writeRemainingSections()
{
    while (nextSection >= PAINT && nextSection < SECTIONS) {
        writeSection(nextSection++);
        ++sectionsWritten;
    }
}

void runReport(const char* reason)
{
    begin(reason);
    writeRemainingSections();
}

// halt_report: the report of the first halt, on the fatal stack; a later halt adds nothing.
__attribute__((noinline, cold)) void reportOnFatalStack(const char* message, const char* reason)
{
    if (reportEntered == REPORT_ENTERED || reportBegun == REPORT_BEGUN) {
        return;
    }
    reportEntered = REPORT_ENTERED;
    useFatalInterruptTable();
    // A gate that halts without a message has painted its screen already.
    if (message == nullptr) {
        gatePainted = GATE_PAINTED;
    }
    haltFrame = address(__builtin_frame_address(0));
    haltMessage = message;
    fatal_stack_call(&runReport, reason);
}

} // namespace

bool onFatalStack(unsigned int stackAddress)
{
    return stackAddress >= address(fatalStack) &&
           stackAddress < address(fatalStack) + sizeof fatalStack;
}

void CrashReport::install()
{
    halt_report = &reportOnFatalStack;
}

// The first fault's report wins: this one adds a line of its own, then writes what is left of
// the report (all of it if the gate of the first fault failed before it could halt), and halts.
extern "C" __attribute__((cold)) int fault_while_handling(const InterruptFrame* frame)
{
    if (frame != nullptr && frame->vector == NMI_VECTOR) {
        return 0;
    }
    unsigned int state = fatal_state;
    bool halted = reportEntered == REPORT_ENTERED || reportBegun == REPORT_BEGUN;
    bool firstKnown = (state == FATAL_HALT && halted) || state == FATAL_DOUBLE_FAULT ||
                      (state == FATAL_EXCEPTION && fatal_frame != nullptr);
    if (!firstKnown && frame != nullptr && !onFatalStack(address(frame)) && !halted) {
        // The state was damaged before anything went wrong, away from the fatal path: this
        // exception is the first fault, and takes the way every first fault takes.
        fatal_state = FATAL_NONE;
        return 1;
    }
    // Each entry skips at least the section that faulted, so this bounds the nesting.
    if (++faultEntries > MAX_FAULT_ENTRIES || faultEntries < 1) {
        haltForGood();
    }
    useFatalInterruptTable();

    if (!firstKnown) {
        // The state was damaged before anything went wrong: this fault is the first one.
        fatal_fault_address = privileged::readCR2();
        if (frame != nullptr) {
            fatal_state = FATAL_EXCEPTION;
            fatal_frame = frame;
        } else {
            fatal_state = FATAL_DOUBLE_FAULT;
        }
    } else if (faultEntries <= 2) {
        Line line;
        if (frame != nullptr) {
            addVector(line, static_cast<int>(frame->vector));
            line.add(" at ").addHex(frame->eip);
        } else {
            addVector(line, DOUBLE_FAULT_VECTOR);
            line.add(" at ").addHex(TaskStates::interruptedByDoubleFault().eip);
        }
        serialLine(line.add(" while reporting"));
    }
    if (reportBegun != REPORT_BEGUN) {
        // The report has not begun: the first fault's gate failed before it halted, or the
        // halt or the report's start failed. Twice at most; then the least that can be said.
        if (gatePainted != GATE_PAINTED) {
            screenFailed = SCREEN_FAILED;
        }
        if (faultEntries > 2) {
            writeShortReport();
            haltForGood();
        }
        haltFrame = 0;
        haltMessage = nullptr;
        begin(nullptr);
        nextSection = ANALYSIS;
    } else {
        if (gatePainted != GATE_PAINTED) {
            screenFailed = SCREEN_FAILED;
        }
        if (faultEntries > 3 && sectionsWritten == 0) {
            // Every section faults: the code they share is what failed.
            writeShortReport();
            haltForGood();
        }
    }
    writeRemainingSections();
    haltForGood();
}
