#ifndef PLATFORM_ASSEMBLYHELPERS_H
#define PLATFORM_ASSEMBLYHELPERS_H

// The helper of assemblyHelpers.S, for the stacks' paint.
extern "C" {
// Writes value into count words from start on.
void fill_words(unsigned int* start, unsigned int count, unsigned int value);
}

#endif
