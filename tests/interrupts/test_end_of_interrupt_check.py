"""Boots the image whose second gate for the timer's line forgets the end of interrupt twice
(main ends the first in its stead), and checks what every build says about it while the
machine runs, before main returns: line 0, vector 32, the forgetful gate's class and its
handle() with its source line, once, after the gate's first return, on the debug console and
on the serial port, and in short on the screen's last row, in white on red.
"""

import os
import unittest

from harness import Machine

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.environ.get("END_OF_INTERRUPT_CHECK_IMAGE",
                       "build/tests/interrupts/end_of_interrupt_check")
SOURCE = "tests/interrupts/EndOfInterruptCheckMain.cc"
WARNING = ("interrupt line 0 (vector 32) is still in service after its gate returned: "
           "the gate ForgetfulGate, in its handle() ForgetfulGate::handle() in %s, must end "
           "the interrupt at the controllers (PIC().ack()) before it returns; until then they "
           "deliver no request of this line or of any line of lower priority.\n")
# The row names the file without its folders.
LAST_ROW = "no end of interrupt: ForgetfulGate::handle() in %s"
WHITE_ON_RED = 0x4F


def handle_line():
    """'FILE:LINE' of the forgetful gate's handle(), where its code begins."""
    with open(os.path.join(HERE, "EndOfInterruptCheckMain.cc")) as source:
        lines = source.read().splitlines()
    start = lines.index("class ForgetfulGate : public Gate")
    found = next(index for index in range(start, len(lines)) if "void handle()" in lines[index])
    return "%s:%d" % (SOURCE, found + 1)


class ForgottenEndOfInterrupt(unittest.TestCase):
    def test_the_build_names_the_line_and_the_gate_once_however_often_it_forgets(self):
        with Machine(IMAGE, timeout=30, name="end-of-interrupt-check") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            debug = machine.debug_output()
            serial = machine.serial_output()
            screen = machine.screen()
        self.assertIn("the forgetful gate has returned again", screen.lines())
        warning = WARNING % handle_line()
        self.assertEqual(debug.count("still in service"), 1, debug)
        self.assertIn(warning + "main returned 0\n", debug)
        self.assertEqual(serial.count("still in service"), 1, serial)
        self.assertIn(warning, serial)
        self.assertEqual(screen.row_text(24).rstrip(),
                         LAST_ROW % os.path.basename(handle_line()), screen.render())
        self.assertEqual(set(screen.row_attrs(24)), {WHITE_ON_RED})


if __name__ == "__main__":
    unittest.main(verbosity=2)
