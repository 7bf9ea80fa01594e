#include "interrupts/SpuriousGate.h"

#include "interrupts/PIC.h"

SpuriousGate::SpuriousGate() : Gate(39) {}

SpuriousGate::~SpuriousGate() {}

void SpuriousGate::handle()
{
    PIC pic;
    pic.ack();
}
