"""The marked bodies of the sources and a source without some of them.

A marked body lies between two comment lines of their own, inside a function:

        // topic cursor
        ...the body a student writes...
        // end of topic cursor

A handout replaces the lines between the markers, markers included, by one call,
notWrittenYet("cursor") (platform/boot/notWrittenYet.h), which never returns: a function with a
result needs no return statement, and every test that reaches it fails with "not written yet:
cursor". The function's parameters are named before it ((void)row;), so that the handout
compiles without warnings. Markers at file scope, not indented, enclose helpers that only the
topic's bodies use: a handout leaves them out.
"""

import os
import re

from course import TopicError

# The folders whose sources hold marked bodies.
SOURCE_FOLDERS = ("machine", "platform", "device", "interrupts", "thread", "main", "examples")
SOURCE_SUFFIXES = (".h", ".cc")
BEGIN = re.compile(r"^(\s*)// topic ([a-z][a-z-]*)\s*$")
END = re.compile(r"^(\s*)// end of topic ([a-z][a-z-]*)\s*$")
STUB_HEADER = '#include "platform/boot/notWrittenYet.h"'
NOT_WRITTEN = "not written yet"
# Words of a parameter's declaration that are not its name.
QUALIFIERS = {"const", "volatile", "unsigned", "signed", "struct", "long", "short"}


def source_files(root):
    found = []
    for folder in SOURCE_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def marked_bodies(path, text):
    """The marked bodies of a source as (topic, first line, last line), markers included,
    lines counted from 0."""
    bodies = []
    open_at = None
    for number, line in enumerate(text.splitlines()):
        begin, end = BEGIN.match(line), END.match(line)
        if begin:
            if open_at is not None:
                raise TopicError("%s:%d: topic %s begins inside topic %s"
                                 % (path, number + 1, begin.group(2), open_at[0]))
            open_at = (begin.group(2), number)
        elif end:
            if open_at is None or open_at[0] != end.group(2):
                raise TopicError("%s:%d: end of topic %s without its beginning"
                                 % (path, number + 1, end.group(2)))
            bodies.append((open_at[0], open_at[1], number))
            open_at = None
    if open_at is not None:
        raise TopicError("%s:%d: topic %s has no end" % (path, open_at[1] + 1, open_at[0]))
    return bodies


def markers(root):
    """{source path: its marked bodies} for every source with a marked body."""
    found = {}
    for path in source_files(root):
        with open(os.path.join(root, path)) as source:
            bodies = marked_bodies(path, source.read())
        if bodies:
            found[path] = bodies
    return found


def without(text, removed):
    """The source with the bodies of the removed topics replaced by their stubs, and the
    stub's header included where a stub went in; None where nothing changed."""
    lines = text.splitlines(keepends=True)
    bodies = [body for body in marked_bodies("", text) if body[0] in removed]
    if not bodies:
        return None
    for topic, first, last in reversed(bodies):
        indent = BEGIN.match(lines[first]).group(1)
        if not indent:
            # Markers at file scope hold the topic's own helpers: the student writes others.
            del lines[first:last + 1]
            continue
        stub = ["%s(void)%s;\n" % (indent, name) for name in parameters("".join(lines[:first]))]
        lines[first:last + 1] = stub + ['%snotWrittenYet("%s");\n' % (indent, topic)]
    if not any(line.strip() == STUB_HEADER for line in lines):
        includes = [index for index, line in enumerate(lines) if line.startswith("#include")]
        at = includes[-1] + 1 if includes else 0
        lines.insert(at, STUB_HEADER + "\n")
    return "".join(lines)


def parameters(before):
    """The named parameters of the function whose body opens last in the text before a
    marker: the stub uses them, so that a handout compiles without warnings of unused ones."""
    brace = before.rfind("{")
    close = before.rfind(")", 0, brace)
    if brace < 0 or close < 0:
        return []
    depth, start = 0, close
    while start > 0:
        if before[start] == ")":
            depth += 1
        elif before[start] == "(":
            depth -= 1
            if depth == 0:
                break
        start -= 1
    names = []
    depth, piece = 0, ""
    for character in before[start + 1:close] + ",":
        if character in "(<":
            depth += 1
        elif character in ")>":
            depth -= 1
        if character == "," and depth == 0:
            declaration = piece.split("=")[0].strip()
            words = [word for word in re.findall(r"[A-Za-z_]\w*", declaration)
                     if word not in QUALIFIERS]
            if len(words) >= 2 and not re.search(r"[*&]\s*$", declaration):
                names.append(words[-1])
            piece = ""
        else:
            piece += character
    return names
