// Checks both assembly routines directly against an independent divisor
// count, and that they hand back every callee-saved register and write
// nothing but the one int they are given.
//
// usage: divisors_routines_test [--probe | --slow]
//   --probe  exit 0 at once (lets the runner tell native from emulated)
//   --slow   only the most negative argument, 2^31 divisions

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "divisorCount.h"

using Routine = void (*)();
extern "C" unsigned callChecked(Routine routine, int a, int b, int* result);

namespace
{

int failures = 0;

// Pairs divisors d and m/d up to sqrt(m): a different method from the one
// under test, and fast enough for large values.
int referenceCount(long long n)
{
    const unsigned long long m = n < 0 ? -n : n;
    int count = 0;
    for (unsigned long long d = 1; d * d <= m; ++d) {
        if (m % d == 0) {
            count += d * d == m ? 1 : 2;
        }
    }
    return count;
}

void fail(const char* routine, int n, const char* what, long long got, long long expected)
{
    ++failures;
    if (failures <= 20) {
        std::printf("FAIL %s(%d): %s is %lld, expected %lld\n", routine, n, what, got, expected);
    }
}

void checkRegisters(const char* routine, int n, unsigned lost)
{
    static const char* const names[] = {"ebx", "esi", "edi", "ebp"};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (lost & (1u << bit)) {
            ++failures;
            std::printf("FAIL %s(%d) did not preserve %s\n", routine, n, names[bit]);
        }
    }
}

void checkPlain(int n)
{
    int result = 0;
    const unsigned lost = callChecked(reinterpret_cast<Routine>(&getDivisorCount), n, 0, &result);
    checkRegisters("getDivisorCount", n, lost);
    const int expected = referenceCount(n);
    if (result != expected) {
        fail("getDivisorCount", n, "result", result, expected);
    }
}

void checkPointer(int n)
{
    // Guards on both sides catch a store of the wrong width or place; the
    // poisoned slot catches a path that never stores.
    const int guard = 0x6a6a6a6a;
    int slots[3] = {guard, -12345, guard};
    int ignored = 0;
    const unsigned lost =
        callChecked(reinterpret_cast<Routine>(&_getDivisorCount), n,
                    static_cast<int>(reinterpret_cast<std::intptr_t>(&slots[1])), &ignored);
    checkRegisters("_getDivisorCount", n, lost);
    const int expected = referenceCount(n);
    if (slots[1] != expected) {
        fail("_getDivisorCount", n, "*count", slots[1], expected);
    }
    if (slots[0] != guard || slots[2] != guard) {
        fail("_getDivisorCount", n, "a neighbouring int", slots[0] != guard ? slots[0] : slots[2],
             guard);
    }
}

void checkBoth(int n)
{
    checkPlain(n);
    checkPointer(n);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--slow") == 0) {
        checkPlain(INT_MIN);
    } else if (argc == 1) {
        for (int n = -2000; n <= 2000; ++n) {
            checkBoth(n);
        }
        // Primes, prime powers and numbers with many divisors, each also
        // negated; the largest take tens of millions of divisions.
        static const int larger[] = {
            65521, 65536, 65537, 720720, 999983, 1000000, 16777216, 16777213, 73513440,
        };
        for (const int n : larger) {
            checkBoth(n);
            checkBoth(-n);
        }
    } else {
        std::fprintf(stderr, "usage: %s [--probe | --slow]\n", argv[0]);
        return 2;
    }

    if (failures > 0) {
        std::printf("%d check(s) failed\n", failures);
        return 1;
    }
    std::puts("all checks passed");
    return 0;
}
