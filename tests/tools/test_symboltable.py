"""The line table that tools/symboltable.py reads from readelf for the kernel's own symbol table
(the blue screen's "source:" line): every row's address, whatever the path of the checkout; and
the names it gives main and what main holds, the same whichever compiler built the image."""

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


# nm -f sysv -C of a clang image, whose main is _Z4mainv, with what main holds.
CLANG_MAIN_LISTING = """\
main()                   |00100010|   T  |              FUNC|00000020|     |.text
main()::signalled        |00102000|   b  |            OBJECT|00000008|     |.bss
main()::{lambda()#1}::operator()() const|00100030|   t  |              FUNC|00000008|     |.text
domain()                 |00100040|   T  |              FUNC|00000004|     |.text
Host::main()             |00100050|   T  |              FUNC|00000004|     |.text
"""


class Names(unittest.TestCase):
    def test_main_and_what_it_holds_are_named_as_in_every_build(self):
        names = [name for _, _, name in
                 symboltable.entries(symboltable.parse_listing(CLANG_MAIN_LISTING))]
        self.assertEqual(names, ["main", "main::{lambda()#1}::operator()() const", "domain()",
                                 "Host::main()", "main::signalled"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
