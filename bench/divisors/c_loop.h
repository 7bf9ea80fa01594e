#ifndef DIVISORS_BENCH_C_LOOP_H
#define DIVISORS_BENCH_C_LOOP_H

// Number of divisors of |n| by trial division from |n| down to 2.
int cCountDivisors(int n);

#endif
