"""The line table that tools/symboltable.py reads from readelf for the kernel's own symbol table
(the blue screen's "source:" line): every row's address, whatever the path of the checkout."""

import unittest

import symboltable

# readelf cuts a long file name off at its start, so a space of the checkout's path can stand
# in the name's column; the view column is there or not.
LISTING = """\
/tmp/course 1/tests/faults/faultTriggers.S:
File name                            Line number    Starting address    View    Stmt
se 1/tests/faults/faultTriggers.S             14            0x1007c0               x
faultTriggers.S                               15            0x1007c1       2       x
CgaScreen.cc                                   7            0x1001a0
CgaScreen.cc                                   -            0x1001b4
"""


class LineTable(unittest.TestCase):
    def test_every_row_counts_whatever_its_file_name(self):
        self.assertEqual(symboltable.line_table_addresses(LISTING),
                         [0x1001a0, 0x1001b4, 0x1007c0, 0x1007c1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
