"""Boots the semaphore example in QEMU: a producer activity hands the numbers 1 to 200 to
main's flow through a ring of four slots guarded by two semaphores. main returns once it has
taken them all and the producer has finished, so a lost wake-up shows as a run that never
returns; a number lost, doubled or out of order shows in the count on the screen.
"""

import os
import unittest

from harness import Machine

IMAGE = os.environ.get("SEMAPHORE_EXAMPLE_IMAGE", "build/semaphore_example")


class ProducerAndConsumer(unittest.TestCase):
    def test_every_number_arrives_once_and_in_order(self):
        with Machine(IMAGE, timeout=60, name="semaphore-example") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            lines = [line.rstrip() for line in machine.screen().lines()]
        self.assertEqual(lines[0], "Semaphore example: a producer hands 200 numbers to a "
                                   "consumer through 4 slots.")
        self.assertEqual(lines[1], "consumer: 200 of 200 numbers in order")
        self.assertEqual(lines[2], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
