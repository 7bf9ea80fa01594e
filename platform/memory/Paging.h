#ifndef PLATFORM_PAGING_H
#define PLATFORM_PAGING_H

struct MultibootInfo;
struct TextMemoryPages;

// The page map of every image: 4 KiB pages only (the 486 has no larger ones), each mapped to the
// same physical address. Mapped is exactly what the kernel uses: its image (code, read-only data,
// the constructor and stack tables and, after everything else, the symbol table read-only, the
// rest writable), its stacks without their guard pages, text memory at 0xB8000 (on the page the
// screen's set-up names: the adapter's own, or an ordinary page where the screen is drawn into a
// framebuffer, whose drawn part is mapped writable through the page tables that the screen's
// set-up brings for it), and the loader's multiboot information with its command line,
// read-only. Page 0 and everything else stay out, so that a null pointer, a run off the bottom of
// a stack or a stray address faults. The page tables themselves are read-only once paging is on,
// and so is any other table that nothing writes after start-up (protect), so that a stack run
// into them faults instead of changing the map.
class Paging
{
public:
    static const unsigned int PAGE_SIZE = 4096;

    // Builds the map and turns on paging and write protection at ring 0 (CR0.WP), so that a
    // write into the kernel's code faults too. Once, with interrupts off, before the static
    // constructors that may touch anything beyond the image.
    static void enable(const MultibootInfo* info, const TextMemoryPages& screen);

    // Maps the page of address to itself, writable or not; for a gate that repairs a fault.
    // Pages beyond the first 4 MiB take a page table from a small reserve: false if none is
    // left, and nothing changed.
    static bool map(unsigned int address, bool writable);

    // Maps the page that holds table read-only: for a table that nothing writes any more.
    static void protect(const void* table);

    static const unsigned int* directory();
};

#endif
