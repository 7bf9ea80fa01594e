"""Boots the keyboard example in QEMU, types keys on the PC's keyboard with the harness, once
with the machine stopped at a breakpoint and once with it running, and checks that each press
and each release reaches the keyboard's gate and shows its scancode on the screen.

Each key is waited for at a breakpoint on the gate (a press, then its release); the screen is
read once the gate has returned from the last one.
"""

import os
import unittest

from harness import Machine

IMAGE = os.environ.get("KEYBOARD_EXAMPLE_IMAGE", "build/keyboard_example")
HANDLE = "KeyboardGate::handle"


class KeysReachTheGate(unittest.TestCase):
    def test_pressed_and_released_keys_show_their_scancodes(self):
        with Machine(IMAGE, timeout=30, name="keyboard-example") as machine:
            machine.run_to("main")
            gate = machine.address(HANDLE)
            machine.break_at(gate)

            machine.type_keys("a")  # stopped at main's breakpoint
            self.assertEqual(machine.wait_break(), gate, "A pressed")
            self.assertEqual(machine.cont(), gate, "A released")

            machine.resume()
            self.assertTrue(machine.running())
            machine.type_keys(["b"])  # running, in main's loop
            self.assertEqual(machine.wait_break(), gate, "B pressed")
            self.assertEqual(machine.cont(), gate, "B released")

            # Where handle() returns to: reached once B's release is on the screen.
            returned = machine.read_word(machine.registers()["esp"])
            machine.clear_break(gate)
            machine.break_at(returned)
            self.assertEqual(machine.cont(), returned, "B's release served")
            lines = machine.screen().lines()
        self.assertEqual(lines[0].rstrip(),
                         "Keyboard example: press keys, each scancode appears below.")
        self.assertEqual([line.rstrip() for line in lines[1:5]],
                         ["scancode 0x1E", "scancode 0x9E", "scancode 0x30", "scancode 0xB0"])
        self.assertEqual(lines[5].strip(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
