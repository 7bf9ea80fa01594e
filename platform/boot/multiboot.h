#ifndef PLATFORM_MULTIBOOT_H
#define PLATFORM_MULTIBOOT_H

// The part of the multiboot information that the kernel reads, as the loader leaves it.
struct MultibootInfo {
    unsigned int flags;
    unsigned int memoryLower;
    unsigned int memoryUpper;
    unsigned int bootDevice;
    unsigned int commandLine;
};

// The flag that says commandLine holds the address of the loader's command line.
const unsigned int MULTIBOOT_HAS_COMMAND_LINE = 1u << 2;

// The loader's information, or null if no multiboot loader started the kernel.
const MultibootInfo* bootInformation();

// The loader's command line, or the empty text if it passed none. QEMU's -kernel puts the
// image's file name first; GRUB passes what the menu entry says.
const char* bootCommandLine();

#endif
