// The bound of every host test's cases (CaseBound.cc): a case that never ends ends its program,
// named. CTest runs this program with the endless case switched on and a bound of one second,
// and passes it on the bound's line; anywhere else (the handouts' check runs every host test
// program) the case is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(CaseBound, EndsAnEndlessCaseAndNamesIt)
{
    if (std::getenv("HOST_CASE_BOUND_CHECK") == nullptr) {
        GTEST_SKIP() << "runs only with HOST_CASE_BOUND_CHECK set";
    }
    volatile bool endless = true;
    while (endless) {
    }
}
