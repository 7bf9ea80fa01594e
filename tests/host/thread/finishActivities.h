#ifndef TESTS_HOST_THREAD_FINISHACTIVITIES_H
#define TESTS_HOST_THREAD_FINISHACTIVITIES_H

#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

#include <initializer_list>

// Ends a test's activities as the kernel's end, before their objects do: an object that ends
// while its activity is ready or blocked leaves a link to itself in a queue, and the Debug
// build stops there. The blocked ones are woken, then whichever runs finishes, until one runs
// alone and none is ready or blocked. With the context switch recorded, the code goes on as
// the activity switched to.
inline void finishActivities(std::initializer_list<Activity*> activities)
{
    for (Activity* activity : activities) {
        if (activity->getState() == Activity::BLOCKED) {
            activity->wakeup();
        }
    }
    auto anyReady = [activities] {
        for (Activity* activity : activities) {
            if (activity->getState() == Activity::READY) {
                return true;
            }
        }
        return false;
    };
    while (anyReady()) {
        scheduler.getActive()->exit();
    }
}

#endif
