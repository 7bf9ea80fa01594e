"""The macros that a test unit's tests are written in, as the unit sees them after every header.

A student's header that a test unit includes can take GoogleTest's macros back and define
them anew (#undef TEST, then a TEST whose body never runs), so that the unit's tests check
nothing and pass. The preprocessor's macros at a unit's end, where its tests stand (the
compiler's -E -dM), are compared with those of the teacher's solution: a macro that the
solution's unit has and the submission's unit lacks or defines otherwise fails the unit's
program. The macros that the student's own files define in the solution (their include guards)
are theirs to change.
"""

import json
import os
import re
import shlex
import subprocess

DEFINE = re.compile(r"^#define ([A-Za-z_][A-Za-z0-9_]*)(.*)$")
GUARD = re.compile(r"_H_?$")
OWN = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)", re.MULTILINE)


def test_units(build, source, programs):
    """{program: [(unit, argv that prints its macros)]} of the programs' test units (the
    sources under tests/), from the build's compile_commands.json."""
    try:
        with open(os.path.join(build, "compile_commands.json")) as data:
            entries = json.load(data)
    except (OSError, ValueError):
        return {}
    units = {}
    tests = os.path.join(source, "tests") + os.sep
    for entry in entries:
        unit = entry["file"]
        argv = entry.get("arguments") or shlex.split(entry["command"])
        if not unit.startswith(tests) or "-o" not in argv:
            continue
        program = next((part[:-len(".dir")] for part in argv[argv.index("-o") + 1].split("/")
                        if part.endswith(".dir")), None)
        if program in programs:
            units.setdefault(program, []).append((unit, _macros_argv(argv, unit)))
    return units


def _macros_argv(argv, unit):
    kept = []
    skip = False
    for part in argv:
        if skip:
            skip = False
        elif part in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif part not in ("-c", "-MD", "-MMD", unit):
            kept.append(part)
    # The launcher (a compiler cache) has nothing to keep of a run that only preprocesses.
    if kept and os.path.basename(kept[0]) == "ccache":
        kept = kept[1:]
    return kept + ["-E", "-dM", unit]


def macros(argv, wrap, cwd):
    """{name: definition} at the unit's end, or None where it does not preprocess."""
    done = subprocess.run(wrap(argv), capture_output=True, text=True, errors="replace",
                          cwd=cwd, timeout=120)
    if done.returncode != 0:
        return None
    found = {}
    for line in done.stdout.splitlines():
        match = DEFINE.match(line)
        if match:
            found[match.group(1)] = match.group(2)
    return found


def own_macros(root, paths):
    """The macros that the student's files (paths in root) define themselves there."""
    names = set()
    for path in paths:
        try:
            with open(os.path.join(root, path), errors="replace") as source:
                names.update(OWN.findall(source.read()))
        except OSError:
            pass
    return names


def changed(solution, submission, own):
    """The solution's macros that the submission's unit lacks or defines otherwise, and the
    macros that it defines anew, both sorted; own: names the student may change. Include
    guards are left out: the headers that a unit includes differ with the bodies (a stub
    includes notWrittenYet.h, a body may include a header of its own), and no header can be
    taken back once it is in."""
    taken = sorted(name for name, definition in solution.items()
                   if name not in own and not _guard(name, definition)
                   and submission.get(name) != definition)
    added = sorted(name for name, definition in submission.items()
                   if name not in solution and name not in own and not _guard(name, definition))
    return taken, added


def _guard(name, definition):
    return definition.strip() == "" and GUARD.search(name) is not None
