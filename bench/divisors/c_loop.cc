// The same trial division as the assembly routines, written plainly, in a
// unit of its own so the compiler cannot specialise it for the benchmark's
// argument.

#include "c_loop.h"

int cCountDivisors(int n)
{
    const unsigned m = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    if (m <= 2) {
        return static_cast<int>(m);
    }
    int count = 1;
    for (unsigned c = m; c > 1; --c) {
        if (m % c == 0) {
            ++count;
        }
    }
    return count;
}
