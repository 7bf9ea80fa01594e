// Every host test's cases run under a bound of their own: a case that never ends (a queue whose
// tail is left behind, a fake processor that spins) ends its program once the bound has passed,
// naming the case, instead of holding the run until CTest's bound for the whole program ends it
// without a name. The bound is the same for every case, HOST_CASE_SECONDS where a test's
// registration sets it (for a program whose longest case needs more), else DEFAULT_SECONDS.
// Linked into every host test program as an object of its own, so that its registration runs
// whatever the program uses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

// The longest case runs for under half a second at -O2, a few seconds in the Debug build with
// its sanitizers on a slow machine.
const unsigned int DEFAULT_SECONDS = 10;

unsigned int boundSeconds = DEFAULT_SECONDS;
// Written before the alarm is armed, read only in the alarm's handler.
char message[512];

void expired(int)
{
    // Only what is safe in a signal handler: one write, then the end.
    ssize_t written = write(STDERR_FILENO, message, strlen(message));
    static_cast<void>(written);
    _exit(124);
}

class CaseBound : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::snprintf(message, sizeof message,
                      "\n[  BOUND   ] %s.%s did not end within %u s: it hangs (an endless loop?)\n",
                      info.test_suite_name(), info.name(), boundSeconds);
        alarm(boundSeconds);
    }

    void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

struct Registration {
    Registration()
    {
        const char* seconds = std::getenv("HOST_CASE_SECONDS");
        if (seconds != nullptr && std::atoi(seconds) > 0) {
            boundSeconds = static_cast<unsigned int>(std::atoi(seconds));
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = expired;
        sigaction(SIGALRM, &action, nullptr);
        // The listeners own what is appended.
        testing::UnitTest::GetInstance()->listeners().Append(new CaseBound);
    }
};

Registration registration;

} // namespace
