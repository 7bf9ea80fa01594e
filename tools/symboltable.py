#!/usr/bin/env python3
"""The symbol table inside every kernel image (platform/boot/SymbolTable.h), made at link time.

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
  then the names, each ending in a zero byte, at most NAME_LENGTH characters (a longer one
  shortened by table_name), the offsets counted from the first name. Then, word-aligned, the places: for each run of instructions of
  one source line, from the image's debugging information, the innermost function where it
  was inlined into another (else an empty name) and the file and line: a count; that many (address, line as 16 bits, pair as 16 bits),
  sorted by address, each reaching to the next; one of line 0 (and empty names) marks where a
  run of code ends, so that what follows it up to the next has no place; a count of pairs; that many (function name
  offset, file name offset); then those names, the offsets counted from the first of them. The
  table's last word is the offset of the places from its start.
An entry is a symbol of type function, or of type object with a size, as `nm -C` names it. Where several share an address,
the one with a size wins (of several with one, the largest, then the global one, then the
first by name); a function without a size (a label of type function in assembly) reaches to
the next function of its section or, where none follows, to the end of the last sized symbol
there.
"""

import argparse
import os
import re
import subprocess
import sys

NAME_LENGTH = 63
TABLE_END = "__symbol_table_end"
# File names in the places are relative to the checkout where they lie in it.
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


# clang compiles a freestanding main as an ordinary C++ function (_Z4mainv), which demangles to
# "main()" and names what it holds "main()::signalled"; GCC leaves main's symbol plain, "main"
# and "main::signalled". The table names them as GCC's do, the same in every build.
CLANG_MAIN = re.compile(r"(?<![\w:~])main\(\)(?=::|$)")


def plain_main(name):
    """The name with clang's "main()" as main's own name or scope given as "main"."""
    return CLANG_MAIN.sub("main", name)


def name_parts(name):
    """(the demangled name's parts separated by "::", the parameter list and what follows it),
    outside every template argument list and parenthesis; the parameter list is the last
    parenthesis that no "::" follows ("(anonymous namespace)::f(int) const"), or none."""
    depth, group, parameters, cuts = 0, None, len(name), []
    for index, character in enumerate(name):
        if character == "(" and depth == 0:
            group = index
        if character in "<({":
            depth += 1
        elif character in ">)}" and depth > 0:
            depth -= 1
            if depth == 0 and character == ")" and group is not None and \
                    not name.startswith("::", index + 1):
                parameters = group
        elif depth == 0 and name.startswith("::", index) and (not cuts or cuts[-1] != index - 1):
            cuts.append(index)
    cuts = [cut for cut in cuts if cut < parameters]
    starts = [0] + [cut + 2 for cut in cuts]
    parts = [name[start:end] for start, end in zip(starts, cuts + [parameters])]
    return parts, name[parameters:]


def table_name(name):
    """name as the table holds it, in at most NAME_LENGTH characters: whole where it fits, else
    without its parameter list, then without its leading parts (namespaces, then classes), as
    the blue screen's place row shortens a name (platform/crash/CrashReport.cc); what is still
    too long is cut."""
    if len(name) <= NAME_LENGTH:
        return name
    parts, _ = name_parts(name)
    while len(parts) > 1 and len("::".join(parts)) > NAME_LENGTH:
        parts = parts[1:]
    return "::".join(parts)[:NAME_LENGTH]


class Symbol:
    def __init__(self, name, address, size, kind, section, is_function, is_object=False):
        self.name = name
        self.address = address
        self.size = size  # None where nm gives none
        self.kind = kind  # nm's letter: lower case for a local symbol
        self.section = section
        self.is_function = is_function
        self.is_object = is_object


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
        symbols.append(Symbol(plain_main(name.rstrip()), address, int(size, 16) if size else None,
                              kind.strip(), section.strip(), kind_of_symbol.strip() == "FUNC",
                              kind_of_symbol.strip() == "OBJECT"))
    return symbols


def listing(nm, image):
    return subprocess.run([nm, "-f", "sysv", "-C", "--defined-only", image], check=True,
                          capture_output=True, text=True).stdout


def entries(symbols):
    """(address, size, name) of every function and every object with a size (a stack that is a
    plain array is named by the warning about it), sorted by address, one per address."""
    functions = [s for s in symbols if s.is_function or (s.is_object and s.size)]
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
        result.append((address, size, table_name(chosen.name)))
    return result


def places(image, readelf="readelf", addr2line="addr2line"):
    """(address, innermost function, file, line) where a run of one source line of one
    function starts, from the line table and addr2line's inlining, sorted by address. The
    build's addr2line: binutils' misreads the inlining that clang writes under link-time
    optimisation, LLVM's reads both compilers' (binutils' readelf only lists the addresses)."""
    listing = subprocess.run([readelf, "--debug-dump=decodedline", image], check=True,
                             capture_output=True, text=True).stdout
    addresses = line_table_addresses(listing)
    if not addresses:
        return []
    located = subprocess.run([addr2line, "-a", "-f", "-i", "-C", "-e", image] +
                             ["%x" % address for address in addresses], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    result = []
    index = 0
    while index < len(located):
        address = int(located[index], 16)
        function, where = located[index + 1], located[index + 2]
        index += 3
        # Callers follow where the function was inlined; where none does, it is the one the
        # functions of the table name (for assembly, addr2line would name a label instead).
        inlined = index < len(located) and not located[index].startswith("0x")
        while index < len(located) and not located[index].startswith("0x"):
            index += 1
        if not inlined:
            function = ""
        file_name, _, line = where.partition(":")
        line = line.split()[0] if line else "0"
        place = (None, None, None)
        if function != "??" and file_name != "??" and line.isdigit() and int(line) != 0:
            path = os.path.normpath(file_name)
            if path.startswith(ROOT + os.sep):
                path = os.path.relpath(path, ROOT)
            else:
                path = os.path.basename(path)
            place = (table_name(plain_main(function)), path[-NAME_LENGTH:],
                     min(int(line), 0xFFFF))
        if place[1] is None:
            # Where a sequence of the line table ends (or no line is known): the place before it
            # reaches no further, else data after the code's last line would get that line.
            place = ("", "", 0)
        if (result and result[-1][1:] == place) or (not result and place[2] == 0):
            continue
        result.append((address,) + place)
    return result


# A row of readelf's decoded line table: the file's name (spaces and all, its start cut off when
# it is long), the line ("-" where a sequence ends), the address, then an optional view and "x"
# where a statement begins.
LINE_TABLE_ROW = re.compile(r"\s(\d+|-)\s+(0x[0-9a-f]+)(?:\s|$)")


def line_table_addresses(listing):
    """The addresses of the rows of readelf's decoded line table, sorted."""
    found = set()
    for line in listing.splitlines():
        row = LINE_TABLE_ROW.search(line)
        if row:
            found.add(int(row.group(2), 16))
    return sorted(found)


def quoted(name):
    text = ""
    for byte in name.encode("utf-8")[:NAME_LENGTH]:
        if byte in b'"\\' or byte < 0x20 or byte > 0x7E:
            text += "\\%03o" % byte
        else:
            text += chr(byte)
    return '"%s"' % text


def assembly(table, bounds=None, place_list=()):
    lines = ["// Made by tools/symboltable.py: the image's functions (platform/boot/SymbolTable.h).",
             '    .section .symbol_table, "a"',
             "    .balign 4"]
    if bounds:
        lines += ["    .globl %s" % bounds[0], "%s:" % bounds[0]]
    lines.append(".Ltable_start:")
    lines.append("    .long %d" % len(table))
    offset = 0
    for address, size, name in table:
        lines.append("    .long 0x%08x, 0x%x, %d" % (address, size, offset))
        offset += len(name.encode("utf-8")[:NAME_LENGTH]) + 1
    for _, _, name in table:
        lines.append("    .asciz %s" % quoted(name))
    pairs, strings = {}, {}
    for _, function, file_name, _ in place_list:
        pairs.setdefault((function, file_name), len(pairs))
        for text in (function, file_name):
            if text not in strings:
                strings[text] = sum(len(t.encode("utf-8")) + 1 for t in strings)
    lines += ["    .balign 4", ".Lplaces:", "    .long %d" % len(place_list)]
    for address, function, file_name, line in place_list:
        lines.append("    .long 0x%08x" % address)
        lines.append("    .short %d, %d" % (line, pairs[(function, file_name)]))
    lines.append("    .long %d" % len(pairs))
    for function, file_name in pairs:
        lines.append("    .long %d, %d" % (strings[function], strings[file_name]))
    for text in strings:
        lines.append("    .asciz %s" % quoted(text))
    lines += ["    .balign 4", "    .long .Lplaces - .Ltable_start"]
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
    generate.add_argument("--readelf", default="readelf")
    generate.add_argument("--addr2line", default="addr2line")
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
    place_list = (places(arguments.image, arguments.readelf, arguments.addr2line)
                  if arguments.image else [])
    if len(place_list) > 0xFFFF:
        place_list = []
    with open(arguments.output, "w") as output:
        output.write(assembly(entries(parse_listing(text)), arguments.bounds, place_list))
    return 0


if __name__ == "__main__":
    sys.exit(main())
