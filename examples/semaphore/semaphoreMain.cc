// The semaphore example: a producer puts the numbers 1 to 200 into a ring of four slots, and
// main's own flow takes them out as the consumer, each side blocking on a semaphore while the
// ring is full or empty. The consumer checks that every number comes, once and in order.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "examples/semaphore/Producer.h"
#include "examples/semaphore/Ring.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/memory/stacks.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"
#include "thread/Clock.h"

InterruptGuardian interruptGuardian;
PIC pic;
Clock clock(250);
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;

const int STACK_SIZE = 4096;
KERNEL_STACK(producerStack, STACK_SIZE);

// main's own flow as an activity, so that it can block in the ring's semaphores.
class Consumer : public Activity
{
public:
    explicit Consumer(Ring& ring) : ring(ring), inOrder(0)
    {
        quantum(SLICE);
        setQuantum(SLICE);
    }

    void body() override
    {
        for (int expected = 1; expected <= Producer::ITEMS; ++expected) {
            if (ring.take() == expected) {
                ++inOrder;
            }
        }
    }

    int getInOrder() const { return inOrder; }

private:
    static const int SLICE = 2;

    Ring& ring;
    int inOrder;
};

Ring ring;

int main()
{
    out.println("Semaphore example: a producer hands 200 numbers to a consumer through 4 slots.");
    Consumer consumer(ring);
    Producer producer(ring, producerStack + STACK_SIZE);

    CPU::enableInterrupts();
    consumer.body();
    producer.join();

    IntLock lock;
    out.print("consumer: ");
    out.print(consumer.getInOrder());
    out.print(" of ");
    out.print(Producer::ITEMS);
    out.println(" numbers in order");
    return 0;
}
