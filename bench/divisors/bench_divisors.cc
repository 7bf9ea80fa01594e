// Times each assembly routine and the plain C++ loop on one argument and
// prints one line per contender: "<name> <seconds> <result>". Each contender
// runs several rounds, interleaved with the others and starting with a
// different one each round, so slow phases of the machine and the position in
// the sequence hit all of them alike; the fastest round counts.
//
// usage: divisors_bench [--probe | VALUE [ROUNDS]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_loop.h"
#include "divisorCount.h"

namespace
{

int viaPointer(int n)
{
    int count = 0;
    _getDivisorCount(n, &count);
    return count;
}

struct Contender {
    const char* name;
    int (*run)(int);
    double best;
    int result;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s [--probe | VALUE [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const int value = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;
    if (rounds < 1) {
        std::fprintf(stderr, "ROUNDS must be at least 1\n");
        return 2;
    }

    Contender contenders[] = {
        {"getDivisorCount", getDivisorCount, 0.0, 0},
        {"_getDivisorCount", viaPointer, 0.0, 0},
        {"c_loop", cCountDivisors, 0.0, 0},
    };
    const int count = sizeof contenders / sizeof contenders[0];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < count; ++turn) {
            Contender& contender = contenders[(round + turn) % count];
            const auto started = std::chrono::steady_clock::now();
            const int result = contender.run(value);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            if (round == 0 || took.count() < contender.best) {
                contender.best = took.count();
            }
            contender.result = result;
        }
    }

    for (const Contender& contender : contenders) {
        std::printf("%s %.6f %d\n", contender.name, contender.best, contender.result);
    }
    return 0;
}
