"""Checks the memory map of linked kernel images from their symbols and their table of stacks:
every stack sits right above a guard page of its own that no other stack overlaps, and no
guard page sits directly above what a flow stepping over it must never land in silently (the
page tables, the descriptor tables, the task states, the double-fault task's stack).

usage: test_memory_map.py IMAGE...
"""

import re
import subprocess
import sys
import unittest

from image_symbols import signatures

PAGE = 4096
IMAGES = []
# Objects of the platform that must not lie in the page below a guard page, by the start of
# their demangled names. The fatal stack lies below the double-fault stack's guard page: only
# the double-fault task runs there, code of the platform's whose frames are small.
PROTECTED = ("pageDirectory", "lowTable", "reserveTables", "framebufferTables", "vectorTables",
             "global_descriptor_table", "normalFlow", "doubleFault")


def symbols(image):
    """(demangled name, address, size) of every object the image defines."""
    return [(name, address, size) for name, address, size, kind in signatures(image)
            if size is not None and kind in "bBdDrR"]


def stack_table(image):
    """The table of stacks as (name address, bottom, size) words."""
    dump = subprocess.run(["objdump", "-s", "-j", ".stack_table", image], check=True,
                          capture_output=True, text=True).stdout
    data = b""
    for line in dump.splitlines()[4:]:
        # An address, up to four groups of hexadecimal bytes, two blanks, the bytes as text.
        match = re.match(r"^ [0-9a-f]+((?: [0-9a-f]{2,8}){1,4})  ", line)
        if match:
            data += bytes.fromhex(match.group(1).replace(" ", ""))
    entries = [tuple(int.from_bytes(data[i + j:i + j + 4], "little") for j in (0, 4, 8))
               for i in range(0, len(data) - 11, 12)]
    return entries


class MemoryMap(unittest.TestCase):
    def test_every_stack_has_its_own_guard_page_and_nothing_precious_lies_below_one(self):
        for image in IMAGES:
            with self.subTest(image=image):
                stacks = stack_table(image)
                self.assertGreaterEqual(len(stacks), 3, "boot, fatal and double-fault stacks")
                objects = symbols(image)
                for _, bottom, size in stacks:
                    self.assertEqual(bottom % PAGE, 0)
                    self.assertEqual(size % PAGE, 0)
                    guard = (bottom - PAGE, bottom)
                    below = (bottom - 2 * PAGE, bottom - PAGE)
                    for _, other_bottom, other_size in stacks:
                        self.assertFalse(other_bottom < guard[1] and guard[0] < other_bottom + other_size,
                                         "the guard page at %#x lies in a stack" % guard[0])
                    for name, address, length in objects:
                        if name.split("::")[-1].startswith(PROTECTED) and \
                                address < below[1] and below[0] < address + max(length, 1):
                            self.fail("%s at %#x lies right below the guard page at %#x"
                                      % (name, address, guard[0]))


if __name__ == "__main__":
    IMAGES = sys.argv[1:]
    if not IMAGES:
        sys.exit("usage: test_memory_map.py IMAGE...")
    sys.argv[1:] = []
    unittest.main(verbosity=2)
