"""The kernel for UEFI draws what changed into the framebuffer after every write of a cursor
register (platform/framebuffer/FramebufferScreen.cc), with interrupts off while it draws, so
that a gate that prints does not draw into a drawing it interrupted. Afterwards the interrupt
flag is as it was before: off where the caller had it off (each line of the demo is printed
under an interrupt lock), on where it had it on.

QEMU's -kernel hands over no framebuffer: at the first instruction the loader's information is
replaced by a copy that names a 32-bit framebuffer in RAM, so that the kernel draws there. The
two draws before main (the screen's set-up) run before any interrupt line is let through; the
first of them is entered with the flag set by the debugger, as a caller with interrupts on
would enter it. Every checked draw is followed to its return.
"""

import os
import struct
import unittest

from harness import Machine

IMAGE = os.environ.get("KERNEL_EFI_IMAGE", "build/kernel-efi")
DRAW = "_ZN12_GLOBAL__N_111drawChangesEv"
INTERRUPT_FLAG = 1 << 9
# The multiboot information's flag for a framebuffer, and where its description starts
# (platform/boot/multiboot.h).
HAS_FRAMEBUFFER = 1 << 12
FRAMEBUFFER_OFFSET = 88
RGB = 1
# In the 32 MiB of the harness's machine, far above the kernel: 640x400 pixels of 4 bytes, red
# in bits 16-23, green 8-15, blue 0-7, and the copy of the information below them.
FRAMEBUFFER = 0x01000000
INFORMATION_COPY = 0x00F00000


def with_framebuffer(information):
    """The loader's information, its first FRAMEBUFFER_OFFSET bytes, with the framebuffer added."""
    flags = struct.unpack_from("<I", information)[0] | HAS_FRAMEBUFFER
    framebuffer = struct.pack("<IIIIIBBxxBBBBBB", FRAMEBUFFER, 0, 640 * 4, 640, 400, 32, RGB,
                              16, 8, 8, 8, 0, 8)
    return struct.pack("<I", flags) + information[4:FRAMEBUFFER_OFFSET] + framebuffer


class InterruptFlagAfterDrawing(unittest.TestCase):
    def draw_keeps_the_flag(self, machine, interrupts_on):
        """At the entry of a draw: enters it with the flag as interrupts_on says (None: as the
        caller has it), runs it to its return, checks the flag there against the one it was
        entered with, and gives the caller its own flag back."""
        registers = machine.registers()
        own = registers["eflags"]
        entered = own
        if interrupts_on is not None:
            entered = own | INTERRUPT_FLAG if interrupts_on else own & ~INTERRUPT_FLAG
            machine.set_register("eflags", entered)
        back = machine.read_word(registers["esp"])
        machine.break_at(back)
        self.assertEqual(machine.cont(), back, "the draw did not return to its caller")
        machine.clear_break(back)
        after = machine.registers()["eflags"]
        self.assertEqual(after & INTERRUPT_FLAG, entered & INTERRUPT_FLAG,
                         "interrupts %s before the draw, %s after it"
                         % ("on" if entered & INTERRUPT_FLAG else "off",
                            "on" if after & INTERRUPT_FLAG else "off"))
        machine.set_register("eflags", (after & ~INTERRUPT_FLAG) | (own & INTERRUPT_FLAG))

    def test_a_draw_leaves_the_interrupt_flag_as_it_found_it(self):
        with Machine(IMAGE, timeout=30, name="framebuffer-interrupt-flag") as machine:
            machine.run_to("_start")
            machine.clear_break("_start")
            information = machine.registers()["ebx"]
            machine.write(INFORMATION_COPY,
                          with_framebuffer(machine.read(information, FRAMEBUFFER_OFFSET)))
            machine.set_register("ebx", INFORMATION_COPY)

            machine.break_at(DRAW)
            self.assertEqual(machine.cont(), machine.address(DRAW), "no draw before main")
            self.draw_keeps_the_flag(machine, interrupts_on=True)
            self.assertEqual(machine.cont(), machine.address(DRAW), "one draw before main")
            self.draw_keeps_the_flag(machine, interrupts_on=False)
            machine.clear_break(DRAW)
            # A line of an activity, printed under its interrupt lock, with the clock ticking.
            machine.run_to("main")
            machine.clear_break("main")
            machine.break_at(DRAW)
            machine.cont()
            self.assertFalse(machine.registers()["eflags"] & INTERRUPT_FLAG)
            self.draw_keeps_the_flag(machine, interrupts_on=None)
            machine.clear_break(DRAW)
            self.assertEqual(machine.run_to_main_result(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
