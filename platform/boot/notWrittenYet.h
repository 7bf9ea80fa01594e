#ifndef PLATFORM_NOTWRITTENYET_H
#define PLATFORM_NOTWRITTENYET_H

// What a handout's stub calls in place of a body that the student is still to write
// (tools/topics.py makes handouts from the marked bodies). In the images it shows
// "not written yet: <topic>" on the blue screen and the debug console and halts; the host
// tests' fake machine throws it as an exception, which fails the one test that ran into it.
[[noreturn]] void notWrittenYet(const char* topic);

#endif
