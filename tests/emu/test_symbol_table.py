"""The symbol table inside the built images (platform/boot/SymbolTable.h), checked against nm.

The table is read from the ELF file of each image, independently of the generator: its
section, the segment that loads it and every entry, each compared with what `nm -C` lists at
that address. Then the kernel boots to main, with paging on, and the table must be in memory
at its address, in pages mapped read-only.
"""

import os
import re
import struct
import subprocess
import unittest

from harness import Machine
from symboltable import plain_main, table_name

IMAGES = {name: os.environ.get(variable, os.path.join("build", name))
          for name, variable in (("kernel", "KERNEL_IMAGE"),
                                 ("outputtest", "OUTPUTTEST_IMAGE"))}
# The build's nm, which made the tables: LLVM's and GNU's demangle a few compiler-made names
# differently ("_GLOBAL__I_000101", "global constructors keyed to 000101").
NM = os.environ.get("NM", "nm")
NAME_LENGTH = 63
SHF_WRITE, SHF_ALLOC = 1, 2
PT_LOAD = 1
PF_W = 2
PAGE_SIZE = 4096


def sections(data):
    """{name: (address, offset, size, flags, type)} of a 32-bit little-endian ELF file."""
    assert data[:4] == b"\x7fELF" and data[4] == 1 and data[5] == 1, "not a 32-bit ELF file"
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
               for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    result = {}
    for name, kind, flags, address, offset, size, *_ in headers:
        end = data.index(b"\0", names_offset + name)
        result[data[names_offset + name:end].decode()] = (address, offset, size, flags, kind)
    return result


def segments(data):
    """[(type, offset, address, file size, memory size, flags)] of the program headers."""
    phoff, = struct.unpack_from("<I", data, 0x1C)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x2A)
    headers = [struct.unpack_from("<IIIIIIII", data, phoff + i * phentsize)
               for i in range(phnum)]
    return [(kind, offset, address, file_size, memory_size, flags)
            for kind, offset, address, _, file_size, memory_size, flags, _ in headers]


def table_entries(table):
    """[(address, size, name)] as the layout in platform/boot/SymbolTable.h gives them."""
    count, = struct.unpack_from("<I", table, 0)
    names = 4 + 12 * count
    assert names <= len(table), "the count does not fit the section"
    entries = []
    for index in range(count):
        address, size, offset = struct.unpack_from("<III", table, 4 + 12 * index)
        end = table.index(b"\0", names + offset)
        entries.append((address, size, table[names + offset:end].decode()))
    return entries


def nm_functions(image):
    """{address: [(name, size or None)]} of the symbols of type function and of the objects
    with a size, from nm -C, with main named as the table names it in every build."""
    output = subprocess.run([NM, "-f", "sysv", "-C", "--defined-only", image], check=True,
                            capture_output=True, text=True).stdout
    functions = {}
    for line in output.splitlines():
        fields = line.rsplit("|", 6)
        if len(fields) != 7 or not (fields[3].strip() == "FUNC" or
                                    (fields[3].strip() == "OBJECT" and fields[4].strip())):
            continue
        size = fields[4].strip()
        functions.setdefault(int(fields[1], 16), []).append(
            (plain_main(fields[0].rstrip()), int(size, 16) if size else None))
    return functions


class SymbolTableInTheImage(unittest.TestCase):
    def read_table(self, image):
        with open(image, "rb") as file:
            data = file.read()
        found = sections(data)
        self.assertIn(".symbol_table", found)
        address, offset, size, flags, _ = found[".symbol_table"]
        self.assertEqual(flags & (SHF_ALLOC | SHF_WRITE), SHF_ALLOC, "allocated, read-only")
        # After everything else the image has in memory, the uninitialised stacks included.
        for name, (other, _, other_size, other_flags, _) in found.items():
            if other_flags & SHF_ALLOC and name != ".symbol_table":
                self.assertLessEqual(other + other_size, address, name)
        loading = [s for s in segments(data) if s[0] == PT_LOAD
                   and s[2] <= address and address + size <= s[2] + s[3]]
        self.assertEqual(len(loading), 1, "one segment loads the table from the file")
        _, segment_offset, segment_address, _, _, segment_flags = loading[0]
        self.assertEqual(segment_offset - segment_address, offset - address)
        self.assertFalse(segment_flags & PF_W, "the table's segment is read-only")
        return address, data[offset:offset + size]

    def check_against_nm(self, image):
        _, table = self.read_table(image)
        entries = table_entries(table)
        functions = nm_functions(image)
        addresses = [address for address, _, _ in entries]
        self.assertEqual(addresses, sorted(functions), "one entry per function address, sorted")
        for address, size, name in entries:
            listed = functions[address]
            sized = [(n, s) for n, s in listed if s]
            candidates = sized or listed
            # A name too long for the table is shortened as the blue screen would.
            self.assertIn(name, [table_name(n) for n, _ in candidates], hex(address))
            if sized:
                self.assertIn(size, [s for n, s in sized if table_name(n) == name])
            self.assertLessEqual(len(name), NAME_LENGTH)
        return entries

    def test_the_table_lists_every_function_as_nm_does(self):
        for image, path in IMAGES.items():
            with self.subTest(image=image):
                entries = self.check_against_nm(path)
                names = [name for _, _, name in entries]
                self.assertIn("_start", names)
                self.assertIn("main", names)
                # Demangled, with parameter lists, as nm -C gives them.
                self.assertTrue(any(re.match(r"\w+::\w+\(.*\)", name) for name in names),
                                names)

    def test_the_kernel_has_its_table_in_memory_mapped_read_only(self):
        address, table = self.read_table(IMAGES["kernel"])
        with Machine(IMAGES["kernel"], name="symbol-table") as machine:
            machine.run_to("main")
            self.assertEqual(machine.read(address, len(table)), table)
            registers = machine.qmp.hmp("info registers")
            cr0 = int(re.search(r"CR0=([0-9a-f]+)", registers).group(1), 16)
            self.assertTrue(cr0 & (1 << 31), "paging is on at main")
            directory = int(re.search(r"CR3=([0-9a-f]+)", registers).group(1), 16)
            for page in range(address & ~(PAGE_SIZE - 1), address + len(table), PAGE_SIZE):
                directory_entry = machine.read_word(directory + 4 * (page >> 22))
                self.assertTrue(directory_entry & 1, hex(page))
                table_address = directory_entry & ~(PAGE_SIZE - 1)
                entry = machine.read_word(table_address + 4 * ((page >> 12) & 1023))
                self.assertEqual(entry & 3, 1, "page %#x present and read-only" % page)


if __name__ == "__main__":
    unittest.main()
