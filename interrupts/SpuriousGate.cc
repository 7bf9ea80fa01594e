/*
 * Claims vector 39 during construction; for each arrival PIC::ack() decides whether an EOI is due.
 */
#include "interrupts/SpuriousGate.h"

#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"

SpuriousGate::SpuriousGate() : Gate(VECTOR)
{
    InterruptGuardian::registerGate(this, getNumber());
}

SpuriousGate::~SpuriousGate() {}

void SpuriousGate::handle()
{
    PIC pic;
    pic.ack();
}
