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

// The framebuffer the loader left the display in, at MULTIBOOT_FRAMEBUFFER_OFFSET in the
// information where the flag MULTIBOOT_HAS_FRAMEBUFFER is set: its physical address (64 bits),
// the bytes from one row of pixels to the next, the size in pixels, the bits of a pixel, its
// type, and for the type MULTIBOOT_FRAMEBUFFER_RGB each colour's lowest bit and number of bits.
// The type MULTIBOOT_FRAMEBUFFER_TEXT is the adapter's text mode, at 0xB8000.
struct MultibootFramebuffer {
    unsigned int addressLow;
    unsigned int addressHigh;
    unsigned int pitch;
    unsigned int width;
    unsigned int height;
    unsigned char bitsPerPixel;
    unsigned char type;
    // GRUB lays out the colour fields as a union with a 32-bit member, aligned: from byte 112
    // of the information on, not right behind the type.
    unsigned char alignment[2];
    unsigned char redPosition;
    unsigned char redSize;
    unsigned char greenPosition;
    unsigned char greenSize;
    unsigned char bluePosition;
    unsigned char blueSize;
};

const unsigned int MULTIBOOT_HAS_FRAMEBUFFER = 1u << 12;
const unsigned int MULTIBOOT_FRAMEBUFFER_OFFSET = 88;
const unsigned char MULTIBOOT_FRAMEBUFFER_RGB = 1;
const unsigned char MULTIBOOT_FRAMEBUFFER_TEXT = 2;

// The loader's information, or null if no multiboot loader started the kernel.
const MultibootInfo* bootInformation();

// The loader's command line, or the empty text if it passed none. QEMU's -kernel puts the
// image's file name first; GRUB passes what the menu entry says.
const char* bootCommandLine();

#endif
