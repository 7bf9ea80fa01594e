"""The symbols of a kernel image, as nm gives them: the one place that reads nm."""

import os
import subprocess

# Tables already read, by image path and the file's identity: a test that boots the same image
# for each row of its table runs nm once, and a rebuilt image is read again.
_tables = {}


def symbol_table(image):
    """Every symbol the image defines, as (name, demangled name without its parameter list,
    address, size or None, nm's kind letter). The one place that reads nm."""
    return [entry[:5] for entry in _table(image)]


def signatures(image):
    """Every symbol the image defines, as (demangled name with its parameter list, address,
    size or None, nm's kind letter): Line::addHex(unsigned int) beside Line::addHex(char)."""
    return [(entry[5], entry[2], entry[3], entry[4]) for entry in _table(image)]


def _table(image):
    status = os.stat(image)
    key = (os.path.realpath(image), status.st_mtime_ns, status.st_size, status.st_ino)
    if key not in _tables:
        _tables[key] = _read_symbol_table(image)
    return _tables[key]


def _read_symbol_table(image):
    listings = []
    for options in ([], ["-C"]):
        command = ["nm", "-S", "-p", "--defined-only"] + options + [image]
        listings.append(subprocess.run(command, check=True, capture_output=True,
                                       text=True).stdout.splitlines())
    table = []
    for raw, demangled in zip(*listings):
        raw_fields, fields = raw.split(" ", 3), demangled.split(" ", 3)
        if len(fields) == 3:  # no size
            raw_fields.insert(1, None)
            fields.insert(1, None)
        if len(fields) != 4:
            continue
        address, size, kind, name = fields
        table.append((raw_fields[3], name.split("(")[0], int(address, 16),
                      int(size, 16) if size is not None else None, kind, name))
    return table


def symbols(image):
    """Maps the image's symbols to addresses: raw names, and demangled C++ names without
    their parameter lists (spinnerWait() is found as spinnerWait)."""
    table = {}
    entries = symbol_table(image)
    for raw, _, address, _, _ in entries:
        table.setdefault(raw, address)
    for _, name, address, _, _ in entries:
        table.setdefault(name, address)
    return table


def function_ranges(image):
    """Maps each function's demangled name (without parameters) to the (start, end) address
    ranges of its copies: more than one where each unit keeps its own."""
    ranges = {}
    for _, name, address, size, kind in symbol_table(image):
        if kind in "tTwW" and size is not None:
            ranges.setdefault(name, []).append((address, address + size))
    return ranges
