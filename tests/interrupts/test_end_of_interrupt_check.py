"""Boots the image whose second gate for the timer's line forgets the end of interrupt twice
(main ends the first in its stead), and checks what the build says about it: the Debug build
names line 0, vector 32 and the forgetful gate once, after the gate's first return, on the
debug console and on the serial port, before main returns; the default build, which has no
check, says nothing.
"""

import os
import unittest

from harness import Machine

IMAGE = os.environ.get("END_OF_INTERRUPT_CHECK_IMAGE",
                       "build/tests/interrupts/end_of_interrupt_check")
CHECKED = os.environ.get("CHECKS_END_OF_INTERRUPT", "") == "ON"
WARNING = ("interrupt line 0 (vector 32) is still in service after its gate returned: "
           "the gate at %08X must end the interrupt at the controllers "
           "(PIC().ack()) before it returns; until then they deliver no request of this line "
           "or of any line of lower priority.\n")


class ForgottenEndOfInterrupt(unittest.TestCase):
    def test_the_build_names_the_line_and_the_gate_once_however_often_it_forgets(self):
        with Machine(IMAGE, timeout=30, name="end-of-interrupt-check") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            debug = machine.debug_output()
            serial = machine.serial_output()
            screen = machine.screen().lines()
        self.assertIn("the forgetful gate has returned again", screen)
        if not CHECKED:
            self.assertNotIn("still in service", debug + serial)
            return
        # The Debug build keeps every symbol under its name (no link-time optimisation).
        warning = WARNING % machine.symbols["forgetful"]
        self.assertEqual(debug.count("still in service"), 1, debug)
        self.assertIn(warning + "main returned 0\n", debug)
        self.assertEqual(serial.count("still in service"), 1, serial)
        self.assertIn(warning, serial)


if __name__ == "__main__":
    unittest.main(verbosity=2)
