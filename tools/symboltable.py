#!/usr/bin/env python3
"""The symbol table inside every kernel image (platform/crash/SymbolTable.h), made at link time.

The build links each image twice: first with an empty table, then with the table of the first
link's functions, in the section .symbol_table, which the linker script puts after everything
else the image loads, so that no other address moves. Two commands:

  symboltable.py generate [--nm NM] (--image IMAGE | --listing FILE | --empty) OUTPUT.S
                          [--bounds START END]
      The assembly source of the table of IMAGE's functions (or of a saved listing of
      `nm -f sysv -C`, or of no functions at all). --bounds puts global labels START and END
      around the table, for a program without the linker script (the host test).
  symboltable.py compare --nm NM FIRST SECOND
      Fails, and removes SECOND so that the next build links it again, where any symbol of
      the two links differs (but the end of the table).

The table's layout, all words little-endian:
  count; count entries of (address, size, name offset), sorted by address, one per address;
  then the names, each ending in a zero byte, at most NAME_LENGTH characters, the offsets
  counted from the first name.
An entry is a symbol of type function as `nm -C` names it. Where several share an address,
the one with a size wins (of several with one, the largest, then the global one, then the
first by name); a function without a size (a label of type function in assembly) reaches to
the next function of its section or, where none follows, to the end of the last sized symbol
there.
"""

import argparse
import os
import subprocess
import sys

NAME_LENGTH = 63
TABLE_END = "__symbol_table_end"


class Symbol:
    def __init__(self, name, address, size, kind, section, is_function):
        self.name = name
        self.address = address
        self.size = size  # None where nm gives none
        self.kind = kind  # nm's letter: lower case for a local symbol
        self.section = section
        self.is_function = is_function


def parse_listing(text):
    """The symbols of `nm -f sysv`: name|value|class|type|size|line|section. The name may hold
    '|' (operator|), so the fields are split from the right."""
    symbols = []
    for line in text.splitlines():
        if line.count("|") < 6:
            continue
        name, value, kind, kind_of_symbol, size, _, section = line.rsplit("|", 6)
        try:
            address = int(value.strip(), 16)
        except ValueError:
            continue  # the heading
        size = size.strip()
        symbols.append(Symbol(name.rstrip(), address, int(size, 16) if size else None,
                              kind.strip(), section.strip(), kind_of_symbol.strip() == "FUNC"))
    return symbols


def listing(nm, image):
    return subprocess.run([nm, "-f", "sysv", "-C", "--defined-only", image], check=True,
                          capture_output=True, text=True).stdout


def entries(symbols):
    """(address, size, name) of every function, sorted by address, one per address."""
    functions = [s for s in symbols if s.is_function]
    by_address = {}
    for symbol in functions:
        by_address.setdefault(symbol.address, []).append(symbol)
    sized_ends = {}
    for symbol in symbols:
        if symbol.size:
            end = symbol.address + symbol.size
            sized_ends[symbol.section] = max(sized_ends.get(symbol.section, 0), end)
    starts = {}
    for symbol in functions:
        starts.setdefault(symbol.section, set()).add(symbol.address)
    result = []
    for address in sorted(by_address):
        candidates = by_address[address]
        chosen = min(candidates, key=lambda s: (-(s.size or 0), s.kind.islower(), s.name))
        size = chosen.size
        if not size:
            later = [start for start in starts[chosen.section] if start > address]
            end = min(later) if later else sized_ends.get(chosen.section, address)
            size = max(end - address, 0)
        result.append((address, size, chosen.name[:NAME_LENGTH]))
    return result


def quoted(name):
    text = ""
    for byte in name.encode("utf-8")[:NAME_LENGTH]:
        if byte in b'"\\' or byte < 0x20 or byte > 0x7E:
            text += "\\%03o" % byte
        else:
            text += chr(byte)
    return '"%s"' % text


def assembly(table, bounds=None):
    lines = ["// Made by tools/symboltable.py: the image's functions (platform/crash/SymbolTable.h).",
             '    .section .symbol_table, "a"',
             "    .balign 4"]
    if bounds:
        lines += ["    .globl %s" % bounds[0], "%s:" % bounds[0]]
    lines.append("    .long %d" % len(table))
    offset = 0
    for address, size, name in table:
        lines.append("    .long 0x%08x, 0x%x, %d" % (address, size, offset))
        offset += len(name.encode("utf-8")[:NAME_LENGTH]) + 1
    for _, _, name in table:
        lines.append("    .asciz %s" % quoted(name))
    if bounds:
        lines += ["    .globl %s" % bounds[1], "%s:" % bounds[1]]
    lines.append('    .section .note.GNU-stack, "", @progbits')
    return "\n".join(lines) + "\n"


def compare(nm, first, second):
    def named(image):
        return sorted((s.name, s.address, -1 if s.size is None else s.size, s.kind, s.section)
                      for s in parse_listing(listing(nm, image)) if s.name != TABLE_END)
    before, after = named(first), named(second)
    if before == after:
        return 0
    moved = [s for s in before if s not in after] + [s for s in after if s not in before]
    os.remove(second)
    sys.stderr.write("symboltable.py: adding the symbol table to %s moved other symbols "
                     "(the table must come after everything else the image loads):\n%s\n"
                     % (second, "\n".join("  %s %08x %s %s %s" % s for s in moved[:10])))
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    generate = commands.add_parser("generate")
    generate.add_argument("--nm", default="nm")
    source = generate.add_mutually_exclusive_group(required=True)
    source.add_argument("--image")
    source.add_argument("--listing")
    source.add_argument("--empty", action="store_true")
    generate.add_argument("output")
    generate.add_argument("--bounds", nargs=2, metavar=("START", "END"))
    check = commands.add_parser("compare")
    check.add_argument("--nm", default="nm")
    check.add_argument("first")
    check.add_argument("second")
    arguments = parser.parse_args()
    if arguments.command == "compare":
        return compare(arguments.nm, arguments.first, arguments.second)
    if arguments.image:
        text = listing(arguments.nm, arguments.image)
    elif arguments.empty:
        text = ""
    else:
        with open(arguments.listing) as saved:
            text = saved.read()
    with open(arguments.output, "w") as output:
        output.write(assembly(entries(parse_listing(text)), arguments.bounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
