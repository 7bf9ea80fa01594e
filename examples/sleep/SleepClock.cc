#include "examples/sleep/SleepClock.h"

#include "machine/IntLock.h"
#include "platform/boot/kernelCheck.h"

void SleepClock::sleep(unsigned int duration)
{
    if (duration == 0) {
        return;
    }
    // Under one lock from the look at the clock to the block: a tick in between would ring an
    // alarm whose sleeper is not yet asleep, and the wake-up would be lost.
    IntLock lock;
    Alarm* alarm = alarms;
    while (alarm < alarms + ALARMS && alarm->set) {
        ++alarm;
    }
    kernelCheck(alarm < alarms + ALARMS, "more sleepers than the sleep clock has alarms");
    if (alarm == alarms + ALARMS) {
        return;
    }
    alarm->due = ticks + duration;
    alarm->set = true;
    // Anyone may wake an activity (Activity::wakeup()): only the ringing alarm ends the sleep.
    while (alarm->set) {
        alarm->sleeper.block();
    }
}

void SleepClock::handle()
{
    ticks = ticks + 1;
    for (Alarm& alarm : alarms) {
        // Due once the difference is not negative, also when the count has wrapped around.
        if (alarm.set && static_cast<int>(ticks - alarm.due) >= 0) {
            alarm.set = false;
            alarm.sleeper.wakeAll();
        }
    }
    // Waking switches nothing: the tick, with its end of interrupt first, comes after.
    Clock::handle();
}
