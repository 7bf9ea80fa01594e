#ifndef PLATFORM_FRAMEBUFFERMODE_H
#define PLATFORM_FRAMEBUFFERMODE_H

// A linear framebuffer as the loader hands it over: the first pixel's address, the bytes from
// one row of pixels to the next (pitch, which may exceed width times the bytes of a pixel), the
// size in pixels, the bits of a pixel, and where in a pixel each colour's bits lie (position of
// the lowest bit, number of bits). Pixels are little-endian, as on every PC.
struct FramebufferMode {
    unsigned char* address;
    unsigned int pitch;
    unsigned int width;
    unsigned int height;
    unsigned int bitsPerPixel;
    unsigned char redPosition;
    unsigned char redSize;
    unsigned char greenPosition;
    unsigned char greenSize;
    unsigned char bluePosition;
    unsigned char blueSize;
};

#endif
