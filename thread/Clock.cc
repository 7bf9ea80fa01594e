#include "thread/Clock.h"

#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/IOPort8.h"
#include "platform/interrupts/InterruptControllers.h"
#include "thread/ActivityScheduler.h"

namespace
{

// The timer counts down at 1193182 Hz, so one microsecond is 1.193182 counts.
const int LONGEST_PERIOD = 54925;
const unsigned int COUNTS_PER_MILLISECOND = 1193;
const unsigned int EXTRA_COUNTS_PER_SECOND = 182;

const unsigned int TIMER_COMMAND_PORT = 0x43;
const unsigned int TIMER_CHANNEL0_PORT = 0x40;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary counting.
const unsigned int RATE_GENERATOR = 0x34;

const unsigned int STALL_MICROSECONDS = 2000000;

unsigned int clampedPeriod(int microseconds)
{
    if (microseconds < 1) {
        return 1;
    }
    if (microseconds > LONGEST_PERIOD) {
        return LONGEST_PERIOD;
    }
    return static_cast<unsigned int>(microseconds);
}

unsigned int timerCounts(int microseconds)
{
    // 32-bit arithmetic throughout: the images have no 64-bit division.
    unsigned int period = clampedPeriod(microseconds);
    return (period * COUNTS_PER_MILLISECOND + period * EXTRA_COUNTS_PER_SECOND / 1000) / 1000;
}

} // namespace

Clock::Clock(int microseconds) : Gate(VECTOR)
{
    unsigned int counts = timerCounts(microseconds);
    IOPort8 command(TIMER_COMMAND_PORT);
    IOPort8 channel0(TIMER_CHANNEL0_PORT);
    command.write(RATE_GENERATOR);
    channel0.write(counts & 0xFF);
    channel0.write(counts >> 8);
    InterruptGuardian::registerGate(this, getNumber());
    InterruptControllers::allow(LINE);
    // Two seconds of this clock's ticks: a kernel whose activities all wait that long says so.
    ActivityScheduler::stallAfter(STALL_MICROSECONDS / clampedPeriod(microseconds));
}

Clock::~Clock() {}

void Clock::handle()
{
    // topic clock
    // Acknowledge first: a switch below may not return here for a long time, and the
    // controller sends no further tick until this one is acknowledged.
    PIC().ack();
    scheduler.tick();
    // end of topic clock
}
