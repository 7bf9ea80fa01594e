// Stand-ins for the two counting routines, linked with the program's own main to see when its
// lines reach a reader: the second routine holds until one more byte arrives on standard input,
// so a test can read what the program has written while it runs, without timing anything.
// main's scanf has consumed only the number's line by then (the test writes the byte after the
// first result line has arrived), so the byte is still in the pipe for the read below.

#include <unistd.h>

#include "divisorCount.h"

namespace
{

int countDivisors(int n)
{
    int count = 0;
    for (int d = 1; d > 0 && d <= n; ++d) {
        if (n % d == 0) {
            ++count;
        }
    }
    return count;
}

} // namespace

extern "C" int getDivisorCount(int n)
{
    return countDivisors(n);
}

extern "C" void _getDivisorCount(int n, int* count)
{
    char release = 0;
    // A closed standard input (read gives 0) releases it as well: the program then ends.
    while (read(STDIN_FILENO, &release, 1) < 0) {
    }
    *count = countDivisors(n);
}
