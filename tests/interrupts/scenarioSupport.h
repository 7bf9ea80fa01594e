#ifndef TESTS_INTERRUPTS_SCENARIOSUPPORT_H
#define TESTS_INTERRUPTS_SCENARIOSUPPORT_H

// What scenarioSupport.S gives the scenarios; its comments there state each contract. Also the
// scenarios' wait for an interrupt, on the platform's own wrappers.

#include "platform/processor/privileged.h"

// Interrupts on, halt until one has been served, interrupts off again: sti takes effect only
// after the hlt that follows it, so a request pending before the call still ends the halt.
inline void waitForInterrupt()
{
    privileged::enableInterruptsAndHalt();
    privileged::disableInterrupts();
}

extern "C" {
// interrupt_triggers[n] executes `int $n` and returns, for n from 0 to 63.
extern void (*const interrupt_triggers[64])();
// What the segment loads load, and what trigger_touch reads.
extern unsigned int selector_to_load;
extern unsigned int touch_address;
void trigger_divide_error();
void trigger_invalid_opcode();
void trigger_load_ds();
void trigger_load_ss();
void trigger_touch();
void load_test_descriptor_table();
}

#endif
