#ifndef DIVISORS_DIVISOR_COUNT_H
#define DIVISORS_DIVISOR_COUNT_H

// Divisor counting by plain trial division, implemented in divisorCount.S
// (32-bit x86, cdecl). Every candidate from the magnitude of the value down
// to 2 costs one unsigned division, so the run time grows linearly with the
// value: about 2^31 divisions for the largest magnitudes.

extern "C" {

// Returns the number of positive divisors of |n|, 0 for n == 0.
// INT_MIN is handled: its magnitude 2^31 is taken as an unsigned value.
int getDivisorCount(int n);

// Stores the number of positive divisors of n into *count, 0 for n == 0.
// A negative n is counted by its magnitude, exactly as getDivisorCount does,
// so both routines agree on every argument and neither can run on the
// sign-extended bit pattern (which would mean ~2^32 divisions for a
// meaningless result). count must point to writable storage; only that one
// int is written.
void _getDivisorCount(int n, int* count);
}

#endif
