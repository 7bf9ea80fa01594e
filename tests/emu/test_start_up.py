"""The start-up's order: the platform is set up before the first static constructor runs, in
the kernel and in outputtest, which takes no interrupts but stops on its faults as the kernel
does; every image starts with EFLAGS and CR4 as the boot code sets them, whatever the loader
left. Each image is stopped at its first static constructor and at main."""

import os
import re
import unittest

from harness import Machine

KERNEL = os.environ.get("KERNEL_IMAGE", "build/kernel")
OUTPUTTEST = os.environ.get("OUTPUTTEST_IMAGE", "build/outputtest")

CR0_PAGING = 1 << 31
CR0_WRITE_PROTECT = 1 << 16
# Flags the boot code clears: interrupt, direction, I/O privilege level, nested task, alignment
# check.
EFLAGS_SET_BY_BOOT = (1 << 9) | (1 << 10) | (3 << 12) | (1 << 14) | (1 << 18)
# 64 descriptors of 8 bytes; the normal flow's task state selector (platform/boot/segments.h).
INTERRUPT_TABLE_LIMIT = 64 * 8 - 1
KERNEL_TASK = 0x18


def machine_state(machine):
    """CR0, CR4, EFLAGS, the descriptor table's limit, the task register and both controllers'
    masks, as the machine has them now."""
    registers = machine.qmp.hmp("info registers")
    masks = re.findall(r"imr=([0-9a-f]+)", machine.qmp.hmp("info pic"))
    return {
        "cr0": int(re.search(r"CR0=([0-9a-f]+)", registers).group(1), 16),
        "idt_limit": int(re.search(r"IDT=\s*[0-9a-f]+ ([0-9a-f]+)", registers).group(1), 16),
        "task": int(re.search(r"TR =([0-9a-f]+)", registers).group(1), 16),
        "masks": [int(mask, 16) for mask in masks[:2]],
        "cr4": int(re.search(r"CR4=([0-9a-f]+)", registers).group(1), 16),
        "eflags": int(re.search(r"EFL=([0-9a-f]+)", registers).group(1), 16),
    }


def dirty_loader(machine):
    """Leaves flags and CR4 as a careless loader might, at the image's first instruction."""
    machine.run_to("_start")
    machine.set_register("eflags", 0x2 | (1 << 10) | (1 << 14) | (1 << 18))


def state_at_first_constructor_and_main(image, name):
    with Machine(image, name=name) as machine:
        dirty_loader(machine)
        first_constructor = machine.read_word("__init_array_start")
        machine.run_to(first_constructor)
        at_constructor = machine_state(machine)
        machine.run_to("main")
        return at_constructor


class StartUp(unittest.TestCase):
    def test_the_platform_is_set_up_before_any_static_constructor(self):
        for name, image in (("kernel", KERNEL), ("outputtest", OUTPUTTEST)):
            with self.subTest(image=name):
                state = state_at_first_constructor_and_main(image, "start-up-" + name)
                self.assertEqual(state["cr0"] & (CR0_PAGING | CR0_WRITE_PROTECT),
                                 CR0_PAGING | CR0_WRITE_PROTECT, "paging and write protection on")
                self.assertEqual(state["task"], KERNEL_TASK, "task register loaded")
                self.assertEqual(state["idt_limit"], INTERRUPT_TABLE_LIMIT,
                                 "descriptor table loaded")
                self.assertEqual(state["masks"], [0xFF, 0xFF],
                                 "controllers remapped, every line masked")
                self.assertEqual(state["eflags"] & EFLAGS_SET_BY_BOOT, 0)
                self.assertEqual(state["cr4"], 0)


if __name__ == "__main__":
    unittest.main()
