"""Boots build/kernel.iso from CD in QEMU: the BIOS starts GRUB, whose menu starts the kernel
by default. The kernel's "main returned 0" on the debug console marks the end of the run; GRUB
loads the ELF file at its link addresses, so the screen is read as from -kernel."""

import os
import unittest

from activities import printed_lines
from harness import Machine

IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
ISO = os.environ.get("KERNEL_ISO", "build/kernel.iso")


class KernelIso(unittest.TestCase):
    def test_the_default_entry_boots_the_kernel_to_the_end_of_main(self):
        boot = ["-cdrom", ISO, "-boot", "d"]
        with Machine(IMAGE, name="kernel-iso", boot_args=boot, timeout=120) as machine:
            status = machine.run_to_main_result()
            screen = machine.screen()
            self.assertEqual(status, 0)
            _, problems = printed_lines(screen)
            self.assertFalse(problems, "\n".join(problems))
            self.assertEqual(machine.debug_output(), "main returned 0\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
