#include "platform/memory/Paging.h"

#include "platform/boot/multiboot.h"
#include "platform/memory/stacks.h"
#include "platform/processor/privileged.h"
#include "platform/text/textMemory.h"
#include "platform/text/textScreen.h"

extern "C" {
// From the linker script.
extern unsigned char __image_start[];
extern unsigned char __readonly_end[];
extern unsigned char __image_end[];
extern unsigned char __stacks_gap[];
extern unsigned char __symbol_table_start[];
extern unsigned char __symbol_table_end[];
}

namespace
{

const unsigned int PRESENT = 1u << 0;
const unsigned int WRITABLE = 1u << 1;
// CR0.PG turns paging on; CR0.WP makes ring 0 too fault on a write to a read-only page.
const unsigned int CR0_PAGING = 1u << 31;
const unsigned int CR0_WRITE_PROTECT = 1u << 16;
const unsigned int INTERRUPT_FLAG = 1u << 9;
const unsigned int ENTRIES = 1024;
const unsigned int TABLE_SHIFT = 22;
const unsigned int PAGE_SHIFT = 12;
// Page tables for the rest of the 4 GiB, handed out as they are needed: to map(), and to the
// framebuffer where its own (TextMemoryPages) do not cover it.
const int RESERVE_TABLES = 4;

// All in the bss, so cleared by the boot code: every entry starts not present.
alignas(Paging::PAGE_SIZE) unsigned int pageDirectory[ENTRIES];
// The first 4 MiB, where the image, text memory and (usually) the loader's data lie.
alignas(Paging::PAGE_SIZE) unsigned int lowTable[ENTRIES];
alignas(Paging::PAGE_SIZE) unsigned int reserveTables[RESERVE_TABLES][ENTRIES];
int reserveTablesUsed;
bool enabled;

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

// The page table entry of address, with a page table taken from the reserve where the
// directory has none yet; null if the reserve is used up.
unsigned int* entryFor(unsigned int address)
{
    unsigned int& directoryEntry = pageDirectory[address >> TABLE_SHIFT];
    if ((directoryEntry & PRESENT) == 0) {
        if (reserveTablesUsed == RESERVE_TABLES) {
            return nullptr;
        }
        unsigned int* table = reserveTables[reserveTablesUsed++];
        directoryEntry = reinterpret_cast<unsigned int>(table) | WRITABLE | PRESENT;
    }
    unsigned int* table =
        reinterpret_cast<unsigned int*>(directoryEntry & ~(Paging::PAGE_SIZE - 1));
    return &table[(address >> PAGE_SHIFT) & (ENTRIES - 1)];
}

// Maps the pages that hold [start, end), except page 0, which is never mapped.
void mapRange(unsigned int start, unsigned int end, bool writable)
{
    for (unsigned int page = start & ~(Paging::PAGE_SIZE - 1); page < end;
         page += Paging::PAGE_SIZE) {
        if (page != 0) {
            Paging::map(page, writable);
        }
        if (page + Paging::PAGE_SIZE < page) {
            return;
        }
    }
}

// The page tables from tables on (count of them) for the 4 MiB spans of [start, end) that no
// table maps yet, in order, as far as they last; paging is still off.
void useTables(unsigned int start, unsigned int end, unsigned int* tables, unsigned int count)
{
    unsigned int used = 0;
    for (unsigned int span = start >> TABLE_SHIFT; start < end && span <= (end - 1) >> TABLE_SHIFT;
         ++span) {
        if ((pageDirectory[span] & PRESENT) == 0 && used < count) {
            pageDirectory[span] = address(tables + used++ * ENTRIES) | WRITABLE | PRESENT;
        }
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

// Maps the page of address to the physical page, writable or not; false if no page table was
// left for it, and nothing changed.
bool mapTo(unsigned int address, unsigned int physical, bool writable);

} // namespace

bool Paging::map(unsigned int address, bool writable)
{
    return mapTo(address, address, writable);
}

namespace
{

bool mapTo(unsigned int address, unsigned int physical, bool writable)
{
    // The tables are read-only while paging is on: their stores go in with CR0.WP off, and
    // with interrupts off, so that nothing else runs without write protection meanwhile.
    unsigned int flags = privileged::readFlags();
    privileged::disableInterrupts();
    unsigned int control = privileged::readCR0();
    privileged::writeCR0(control & ~CR0_WRITE_PROTECT);
    unsigned int* entry = entryFor(address);
    if (entry != nullptr) {
        *entry = (physical & ~(Paging::PAGE_SIZE - 1)) | (writable ? WRITABLE : 0) | PRESENT;
    }
    privileged::writeCR0(control);
    if (entry != nullptr && enabled) {
        privileged::invalidatePage(address);
    }
    if ((flags & INTERRUPT_FLAG) != 0) {
        privileged::enableInterrupts();
    }
    return entry != nullptr;
}

} // namespace

void Paging::protect(const void* table)
{
    map(address(table), false);
}

void Paging::enable(const MultibootInfo* info, const TextMemoryPages& screen)
{
    pageDirectory[0] = address(lowTable) | WRITABLE | PRESENT;
    mapRange(address(__image_start), address(__readonly_end), false);
    mapRange(address(__readonly_end), address(__image_end), true);
    mapRange(address(__symbol_table_start), address(__symbol_table_end), false);
    // Read before paging is on, so nothing of the loader's is needed to find it.
    if (info != nullptr) {
        mapRange(address(info), address(info) + sizeof(MultibootInfo), false);
        if ((info->flags & MULTIBOOT_HAS_COMMAND_LINE) != 0 && info->commandLine != 0) {
            const char* commandLine = reinterpret_cast<const char*>(info->commandLine);
            mapRange(info->commandLine, info->commandLine + textLength(commandLine) + 1, false);
        }
    }
    mapTo(TextScreen::MEMORY, screen.textPage, true);
    useTables(screen.framebufferFirst, screen.framebufferEnd, screen.framebufferTables,
              screen.framebufferTableCount);
    mapRange(screen.framebufferFirst, screen.framebufferEnd, true);
    for (const StackDefinition* stack = __stack_table_start; stack != __stack_table_end; ++stack) {
        *entryFor(address(stack->bottom) - STACK_GUARD_SIZE) = 0;
    }
    *entryFor(address(__stacks_gap)) = 0;
    // The directory maps this code where it runs, so the next instruction is fetched through it.
    // 4 KiB pages only: the boot code cleared CR4, where there is one.
    privileged::writeCR3(address(pageDirectory));
    privileged::writeCR0(privileged::readCR0() | CR0_PAGING | CR0_WRITE_PROTECT);
    enabled = true;
    protect(pageDirectory);
    protect(lowTable);
    for (unsigned int* table : reserveTables) {
        protect(table);
    }
    for (unsigned int table = 0; table < screen.framebufferTableCount; ++table) {
        protect(screen.framebufferTables + table * ENTRIES);
    }
}

const unsigned int* Paging::directory()
{
    return pageDirectory;
}
