#ifndef PLATFORM_ASSEMBLYHELPERS_H
#define PLATFORM_ASSEMBLYHELPERS_H

// The helpers of assemblyHelpers.S, for the stacks' paint and the crash report.
extern "C" {
// Writes value into count words from start on.
void fill_words(unsigned int* start, unsigned int count, unsigned int value);
// values[0..8] = eax, ebx, ecx, edx, esi, edi, the caller's ebp, the caller's esp (as it is
// after this call returns), eflags.
void current_registers(unsigned int* values);
}

#endif
