"""Boots build/kernel.iso from CD in QEMU, untouched: the BIOS starts GRUB, whose menu counts
down to its default entry, the kernel. Once the menu says that it will, Enter starts that entry
at once instead of after the countdown's two seconds. The kernel's "main returned 0" on the
debug console marks the end of the run; GRUB loads the ELF file at its link addresses, so the
screen is read as from -kernel."""

import os
import re
import unittest

from activities import printed_lines
from harness import Machine

IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
ISO = os.environ.get("KERNEL_ISO", "build/kernel.iso")
# GRUB's line under its menu while it counts down.
COUNTDOWN = re.compile(r"entry will be executed automatically in \d+s")


class KernelIso(unittest.TestCase):
    def test_the_default_entry_boots_the_kernel_to_the_end_of_main(self):
        boot = ["-cdrom", ISO, "-boot", "d"]
        with Machine(IMAGE, name="kernel-iso", boot_args=boot, timeout=120) as machine:
            menu = machine.wait_for_screen("boot menu counting down", lambda screen: any(
                COUNTDOWN.search(line) for line in screen.lines()))
            self.assertIn("*kernel", "".join(menu.lines()).replace(" ", ""),
                          "the kernel is the highlighted entry:\n" + menu.render())
            machine.type_keys(["ret"])
            status = machine.run_to_main_result()
            screen = machine.screen()
            self.assertEqual(status, 0)
            _, problems = printed_lines(screen)
            self.assertFalse(problems, "\n".join(problems))
            self.assertEqual(machine.debug_output(), "main returned 0\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
