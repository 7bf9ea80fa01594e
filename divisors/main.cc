#include <cstdio>

#include "divisorCount.h"

int main()
{
    std::puts("Please insert a number to calculate the sum of divisors of this number "
              "with an assembly program:");
    // Written out before the program waits for its number: through a pipe or into a file,
    // standard output is fully buffered and would hold the prompt until the program ends.
    std::fflush(stdout);

    // %llu wants an unsigned target; the bits are then judged as a signed
    // 64-bit value so that "-1" (read as 2^64-1) is reported as negative.
    unsigned long long raw = 0;
    if (std::scanf("%llu", &raw) != 1) {
        std::puts("Keine Zahl eingegeben.");
        return 0;
    }
    const long long value = static_cast<long long>(raw);

    int count = 0;

    if (value > 2147483647LL) {
        // The sharp s is spelled as its UTF-8 bytes so the output does not
        // depend on the charset the compiler assumes for this file.
        std::puts("Zahl ist zu gro\xC3\x9F");
        return 0;
    }
    if (value < -2147483648LL) {
        std::puts("Zahl ist zu klein.");
        return 0;
    }
    if (value < 0) {
        std::puts("Zahl darf nicht negativ sein.");
        return 0;
    }

    const int n = static_cast<int>(value);
    std::printf("My first result of sumDivisors from assembly function without pointer: %d\n",
                getDivisorCount(n));
    // The first result reaches the reader before the second routine starts, which takes as
    // long again (seconds for the largest numbers), also where standard output is no terminal.
    std::fflush(stdout);
    _getDivisorCount(n, &count);
    std::printf("Assembly with pointer: %u\n", static_cast<unsigned>(count));
    return 0;
}
