#!/usr/bin/env python3
"""A course's topics: the bodies a student writes, marked in the kernel's sources, the
handouts made from them, and the grade of a build's tests by topic (docs/teaching.md).

  tools/topics.py list                        the topics, one per line, in the course's order
  tools/topics.py handout --out DIR TOPIC...  a student's tree without those topics' bodies
  tools/topics.py grade BUILD                 runs BUILD's tests; points by topic, BUILD/grade/
  tools/topics.py check BUILD                 every topic's handout, built with the host tests

A marked body lies between two comment lines of their own, inside a function:

        // topic cursor
        ...the body a student writes...
        // end of topic cursor

A handout replaces the lines between the markers, markers included, by one call,
notWrittenYet("cursor") (platform/boot/notWrittenYet.h), which never returns: a function with a
result needs no return statement, and every test that reaches it fails with "not written yet:
cursor". The function's parameters are named before it ((void)row;), so that the handout
compiles without warnings. Markers at file scope, not indented, enclose helpers that only the
topic's bodies use: a handout leaves them out. The weights file, tests/grading/topics.txt, gives each topic its points, the topics
it builds on and its tests.
"""

import argparse
import fnmatch
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WEIGHTS = os.path.join("tests", "grading", "topics.txt")
# The folders whose sources hold marked bodies.
SOURCE_FOLDERS = ("machine", "platform", "device", "interrupts", "thread", "main", "examples")
SOURCE_SUFFIXES = (".h", ".cc")
BEGIN = re.compile(r"^(\s*)// topic ([a-z][a-z-]*)\s*$")
END = re.compile(r"^(\s*)// end of topic ([a-z][a-z-]*)\s*$")
STUB_HEADER = '#include "platform/boot/notWrittenYet.h"'
NOT_WRITTEN = "not written yet"
# A handout says which topics it lacks here; its own tree has no solution to check.
HANDOUT_NOTE = "HANDOUT"
# CTest counts this exit status as a skipped test.
SKIPPED = 77


class TopicError(Exception):
    pass


# --- markers ------------------------------------------------------------------------------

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


QUALIFIERS = {"const", "volatile", "unsigned", "signed", "struct", "long", "short"}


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


# --- the weights file ----------------------------------------------------------------------

class Topic:
    def __init__(self, name, points, after, tests):
        self.name = name
        self.points = points
        self.after = after
        self.tests = tests


def read_weights(root):
    """The topics of the weights file, in its order: name, points, the topics it builds on,
    and its tests (CTest names, or "test:Suite.Case" patterns of a host test's cases)."""
    topics = []
    path = os.path.join(root, WEIGHTS)
    with open(path) as weights:
        for number, line in enumerate(weights, 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 4:
                raise TopicError("%s:%d: expected: topic points after tests..." % (WEIGHTS, number))
            try:
                points = float(fields[1])
            except ValueError:
                raise TopicError("%s:%d: points %r are no number" % (WEIGHTS, number, fields[1]))
            after = [] if fields[2] == "-" else fields[2].split(",")
            topics.append(Topic(fields[0], points, after, fields[3:]))
    names = [topic.name for topic in topics]
    for topic in topics:
        for earlier in topic.after:
            if earlier not in names:
                raise TopicError("%s: %s builds on %s, which is no topic" % (WEIGHTS, topic.name,
                                                                             earlier))
    return topics


def course_topics(root):
    """The topics in the course's order: the weights file's, then any marked but not weighed
    (make topics names them; check fails on them)."""
    weighed = [topic.name for topic in read_weights(root)]
    marked = []
    for bodies in markers(root).values():
        for topic, _, _ in bodies:
            if topic not in weighed and topic not in marked:
                marked.append(topic)
    present = {topic for bodies in markers(root).values() for topic, _, _ in bodies}
    return [name for name in weighed if name in present] + marked


def dependents(topics, name):
    """The topic and every topic that builds on it, directly or through others."""
    found = {name}
    changed = True
    while changed:
        changed = False
        for topic in topics:
            if topic.name not in found and found.intersection(topic.after):
                found.add(topic.name)
                changed = True
    return found


# --- trees ---------------------------------------------------------------------------------

def tree_files(root):
    """The files of the checkout: git's list (new files included) where there is one, else
    everything but build folders and installed packages."""
    if os.path.isdir(os.path.join(root, ".git")) or os.path.isfile(os.path.join(root, ".git")):
        listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], capture_output=True, check=True).stdout
        names = [name for name in listing.decode().split("\0") if name]
        return sorted(name for name in names if os.path.isfile(os.path.join(root, name)))
    found = []
    for directory, folders, names in os.walk(root):
        folders[:] = [folder for folder in folders
                      if not folder.startswith(("build", ".git")) and folder != "node_modules"]
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def handout_contents(root, removed):
    """{path: new text} of every file that the handout of the removed topics changes."""
    changed = {}
    for path, bodies in markers(root).items():
        if any(topic in removed for topic, _, _ in bodies):
            with open(os.path.join(root, path)) as source:
                changed[path] = without(source.read(), removed)
    return changed


def sync(source_root, destination, files, contents):
    """Makes destination hold files as in source_root, with contents in place of some: only
    what differs is written, so that a build there rebuilds only what changed."""
    for path in files:
        target = os.path.join(destination, path)
        if path in contents:
            data = contents[path].encode()
        else:
            with open(os.path.join(source_root, path), "rb") as original:
                data = original.read()
        try:
            with open(target, "rb") as present:
                if present.read() == data:
                    continue
        except OSError:
            pass
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as written:
            written.write(data)
        shutil.copymode(os.path.join(source_root, path), target)


def make_handout(root, removed, out):
    topics = course_topics(root)
    unknown = [topic for topic in removed if topic not in topics]
    if unknown:
        raise TopicError("no such topic: %s (make topics lists them)" % " ".join(unknown))
    if os.path.exists(out) and os.listdir(out):
        raise TopicError("%s exists and is not empty" % out)
    files = [path for path in tree_files(root) if path != HANDOUT_NOTE]
    sync(root, out, files, handout_contents(root, removed))
    with open(os.path.join(out, HANDOUT_NOTE), "w") as note:
        note.write("A handout: the bodies of these topics are to be written (each stub says\n"
                   "\"not written yet: <topic>\"): %s\n" % " ".join(removed))
    return files


# --- running host tests --------------------------------------------------------------------

_ctest_tests = {}


def ctest_tests(build):
    """{CTest name: its command} of a build folder."""
    if build not in _ctest_tests:
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build,
                                 capture_output=True, text=True, check=True).stdout
        _ctest_tests[build] = {test["name"]: test.get("command", [])
                               for test in json.loads(listing)["tests"]}
    return _ctest_tests[build]


def gtest_cases(command, pattern, folder, name, known=()):
    """Runs a GoogleTest program's cases that match pattern: {case: (passed, output)}. known:
    its cases, for a program that ends before it reports."""
    report = os.path.join(folder, "%s.json" % name)
    if os.path.exists(report):
        os.remove(report)
    result = subprocess.run(command + ["--gtest_filter=%s" % pattern,
                                       "--gtest_output=json:%s" % report],
                            capture_output=True, text=True, timeout=600)
    cases = {}
    if os.path.exists(report):
        with open(report) as data:
            for suite in json.load(data).get("testsuites", []):
                for case in suite.get("testsuite", []):
                    failures = case.get("failures", [])
                    cases["%s.%s" % (suite["name"], case["name"])] = (
                        not failures and case.get("result", "COMPLETED") in ("COMPLETED",
                                                                             "SKIPPED"),
                        "\n".join(failure.get("failure", "") for failure in failures))
    if not cases and result.returncode != 0:
        # The program ended before its report (a stub that throws while a global object is
        # constructed): every case it has fails with what it said.
        output = result.stdout[-3000:] + result.stderr[-3000:]
        for case in known or ["%s (the program)" % pattern]:
            cases[case] = (False, output)
    return cases


def split_test(test):
    return test.split(":", 1) if ":" in test else (test, None)


# --- check ---------------------------------------------------------------------------------

def check(root, build, skip_cases):
    """Builds the host tests of the solution and of every topic's handout in one folder under
    build, and checks that the solution passes them all and that each handout fails every case
    of its topic, may fail those of the topics that build on it, and passes all others; every
    failure must say "not written yet". Returns a list of problems."""
    if os.path.exists(os.path.join(root, HANDOUT_NOTE)):
        print("skipped: this tree is a handout (%s)" % HANDOUT_NOTE)
        raise SystemExit(SKIPPED)
    topics = read_weights(root)
    marked = course_topics(root)
    problems = ["%s is marked in the sources but has no line in %s" % (name, WEIGHTS)
                for name in marked if name not in [topic.name for topic in topics]]
    problems += ["%s has a line in %s but no marked body" % (topic.name, WEIGHTS)
                 for topic in topics if topic.name not in marked]
    work = os.path.join(os.path.abspath(build), "handout-check")
    source = os.path.join(work, "source")
    folder = os.path.join(work, "build")
    files = [path for path in tree_files(root) if not path.startswith(UNREAD)]
    stamp = os.path.join(work, "passed")
    digest = tree_digest(root, files)
    if not problems and os.path.exists(stamp):
        with open(stamp) as passed:
            if passed.read() == digest:
                print("every handout as checked last time: the sources are unchanged")
                return []
    if os.path.exists(stamp):
        os.remove(stamp)
    prepare(root, build)
    states = [("the solution", set())] + [("the handout of %s" % name, {name}) for name in marked]
    all_cases, solution_passed = {}, {}
    for what, removed in states:
        sync(root, source, files, handout_contents(root, removed))
        built = subprocess.run(["cmake", "--build", folder], capture_output=True, text=True)
        if built.returncode != 0:
            problems.append("%s does not build:\n%s" % (what, built.stdout[-4000:]
                                                         + built.stderr[-2000:]))
            continue
        if not removed:
            # The solution's cases, listed before any stub can keep a program from listing.
            all_cases = {name: expand(["%s:*" % name], folder, work)
                         for name in ctest_tests(folder)}
            for topic in topics:
                expand(topic.tests, folder, work)
        failing, whole = failing_cases(folder, work, skip_cases, all_cases, solution_passed)
        if not removed:
            solution_passed = whole
        own, allowed = set(), set()
        for name in removed:
            for topic in topics:
                cases = expand(topic.tests, folder, work)
                if topic.name == name:
                    own |= cases
                elif topic.name in dependents(topics, name):
                    # A program of theirs may fail whole: a stub that throws while a global
                    # object is constructed ends it before its first case.
                    for program in {case.split(":", 1)[0] for case in cases}:
                        allowed |= all_cases.get(program, set())
        print("%s: %d cases fail%s" % (what, len(failing), "".join(
            "\n    " + case for case in sorted(failing))))
        for case, output in sorted(failing.items()):
            if case not in own | allowed:
                problems.append("%s fails %s, a test of no topic that builds on it:\n%s"
                                % (what, case, output[-1500:]))
            elif NOT_WRITTEN not in output:
                problems.append("%s fails %s without saying \"%s\":\n%s"
                                % (what, case, NOT_WRITTEN, output[-1500:]))
        for case in sorted(own - set(failing)):
            if not any(fnmatch.fnmatch(case.split(":", 1)[1], skip) for skip in skip_cases):
                problems.append("%s passes %s, a test of its topic: the stub never ran"
                                % (what, case))
    sync(root, source, files, {})
    if not problems:
        with open(stamp, "w") as passed:
            passed.write(digest)
    return problems


def prepare(root, build):
    """Copies the solution into the check's folder under build and builds its host tests there,
    so that the check itself compiles only what each handout changes. The build runs this
    (CMakeLists.txt), as it builds every other test's programs before the tests run."""
    if os.path.exists(os.path.join(root, HANDOUT_NOTE)):
        return
    work = os.path.join(os.path.abspath(build), "handout-check")
    source = os.path.join(work, "source")
    folder = os.path.join(work, "build")
    files = [path for path in tree_files(root) if not path.startswith(UNREAD)]
    sync(root, source, files, {})
    compiler_cache = use_compiler_cache(work)
    configured = os.path.exists(os.path.join(folder, "CMakeCache.txt"))
    if not configured or (
            compiler_cache != read_cache(folder).get("CMAKE_CXX_COMPILER_LAUNCHER", "")):
        cache = read_cache(build)
        configure = ["cmake", "-S", source, "-B", folder, "-DHOST_TESTS_ONLY=ON",
                     "-DCMAKE_CXX_COMPILER_LAUNCHER=%s" % compiler_cache]
        if shutil.which("ninja") and not configured:
            configure += ["-G", "Ninja"]
        for variable in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_C_COMPILER"):
            if cache.get(variable):
                configure.append("-D%s=%s" % (variable, cache[variable]))
        run_or_fail(configure, "configuring the host tests")
    # The cache stands for the precompiled header by its checksum, written once it is built:
    # hashing the header itself, tens of megabytes, would take most of every lookup's time.
    # (GCC's and clang's names of it.)
    headers = [os.path.join(folder, "CMakeFiles", "host_test_header.dir", "cmake_pch.hxx" + kind)
               for kind in (".gch", ".pch")]
    for header in headers:
        if os.path.exists(header + ".sum"):
            os.remove(header + ".sum")
    run_or_fail(["cmake", "--build", folder, "--target", "host_test_header"],
                "building GoogleTest's precompiled header")
    for header in headers:
        if os.path.exists(header):
            with open(header + ".sum", "w") as checksum:
                checksum.write(fingerprint([header]) + "\n")
    run_or_fail(["cmake", "--build", folder], "building the solution's host tests")


def use_compiler_cache(work):
    """The compiler cache (ccache) for the check's folder, or "" where there is none.

    Every handout is built in the same folder, so going on from one handout to the next
    compiles the sources of the one before again, as the solution has them. A cache of the
    check's own makes those compiles a lookup, as it does for every handout that an edit of
    the solution leaves alone."""
    program = shutil.which("ccache")
    if program is None:
        return ""
    os.environ["CCACHE_DIR"] = os.path.join(work, "compiler-cache")
    os.environ["CCACHE_MAXSIZE"] = "500M"
    # Neither the precompiled header's time of building nor a file's time may keep a unit that is
    # the same from being found.
    os.environ["CCACHE_SLOPPINESS"] = "pch_defines,time_macros,include_file_mtime,include_file_ctime"
    os.environ["CCACHE_PCH_EXTSUM"] = "1"
    return program


# What no host test reads: the check's copy leaves it out, and a change there checks nothing
# again.
UNREAD = ("docs/", "web/", "bench/", "tests/emu/", "tests/web/", "tests/faults/", "tests/demo/",
          "README.md")


def tree_digest(root, files):
    digest = hashlib.sha256()
    for path in files:
        digest.update(path.encode() + b"\0")
        with open(os.path.join(root, path), "rb") as data:
            digest.update(data.read())
    return digest.hexdigest()


_expanded = {}


def expand(tests, folder, work):
    """The host test cases that a topic's test patterns name, as "test:Suite.Case"."""
    cases = set()
    for test in tests:
        name, pattern = split_test(test)
        if pattern is None:
            continue
        key = (name, pattern)
        if key not in _expanded:
            command = ctest_tests(folder).get(name)
            if not command:
                raise TopicError("%s names %s, which is no host test" % (WEIGHTS, test))
            listing = subprocess.run(command + ["--gtest_list_tests",
                                                "--gtest_filter=%s" % pattern],
                                     capture_output=True, text=True, check=True).stdout
            found = set()
            suite = None
            for line in listing.splitlines():
                if not line.startswith(" "):
                    suite = line.strip()
                elif suite:
                    found.add("%s:%s%s" % (name, suite, line.split("#")[0].strip()))
            if not found:
                raise TopicError("%s: %s names no case" % (WEIGHTS, test))
            _expanded[key] = found
        cases |= _expanded[key]
    return cases


def failing_cases(folder, work, skip_cases, all_cases, solution):
    """{"test:Suite.Case": output} of every failing case of every host test in folder, and
    {test: its program's fingerprint} of the tests that passed whole. solution: the same of the
    solution; a program that a handout leaves as it was there passes again and is not run."""
    failing = {}
    whole = {}
    pattern = "-" + ":".join(skip_cases) if skip_cases else "*"
    libraries = fingerprint(sorted(
        os.path.join(directory, name) for directory, _, names in os.walk(folder)
        for name in names if name.endswith(".so")))
    for name, command in sorted(ctest_tests(folder).items()):
        program = libraries + fingerprint(command[:1])
        if solution.get(name) == program:
            whole[name] = program
            continue
        known = [case.split(":", 1)[1] for case in all_cases.get(name, ())]
        before = len(failing)
        for case, (passed, output) in gtest_cases(command, pattern, work, name, known).items():
            if not passed:
                failing["%s:%s" % (name, case)] = output
        if len(failing) == before:
            whole[name] = program
    return failing, whole


def fingerprint(paths):
    """A digest of the files' contents: the same programs and libraries run the same cases the
    same way, as the host tests read nothing else that a handout changes."""
    digest = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as data:
            digest.update(data.read())
    return digest.hexdigest()


def read_cache(build):
    values = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            for line in cache:
                match = re.match(r"^([A-Za-z_]+):[A-Z]+=(.*)$", line.strip())
                if match:
                    values[match.group(1)] = match.group(2)
    except OSError:
        pass
    return values


def run_or_fail(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise TopicError("%s failed:\n%s%s" % (what, result.stdout[-3000:], result.stderr[-3000:]))


# --- grade ---------------------------------------------------------------------------------

def grade(root, build, jobs):
    """Runs the build's tests and grades them by topic; writes build/grade/results.json and
    build/grade/results.xml. Returns the results."""
    out = os.path.join(os.path.abspath(build), "grade")
    os.makedirs(out, exist_ok=True)
    junit = os.path.join(out, "ctest.xml")
    subprocess.run(["ctest", "-j", str(jobs), "--output-junit", junit], cwd=build)
    ctest_results = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        status = case.get("status", "")
        output = "".join(element.text or "" for element in case.iter("system-out"))
        failed = case.find("failure") is not None or status not in ("run", "")
        ctest_results[case.get("name")] = (not failed and status != "notrun", output)
    commands = ctest_tests(build)
    topics = read_weights(root)
    tests = []
    graded = set()
    table = []
    for topic in topics:
        items = []
        for test in topic.tests:
            name, pattern = split_test(test)
            graded.add(name)
            if pattern is None:
                passed, output = ctest_results.get(name, (False, "not run"))
                items.append((name, passed, output))
            else:
                cases = gtest_cases(commands.get(name, []), pattern, out, name) \
                    if commands.get(name) else {}
                if not cases:
                    items.append((test, False, "no such test in this build"))
                for case, (passed, output) in sorted(cases.items()):
                    items.append(("%s:%s" % (name, case), passed, output))
        share = topic.points / len(items) if items else 0
        passed_count = 0
        for name, passed, output in items:
            passed_count += passed
            tests.append({"name": "%s: %s" % (topic.name, name), "score": share if passed else 0,
                          "max_score": share, "output": output[-4000:]})
        table.append((topic.name, passed_count, len(items), share * passed_count, topic.points))
    for name, (passed, output) in sorted(ctest_results.items()):
        if name not in graded:
            tests.append({"name": "ungraded: %s" % name, "score": 0, "max_score": 0,
                          "output": ("passed\n" if passed else "FAILED\n") + output[-4000:]})
    results = {"score": round(sum(test["score"] for test in tests), 2),
               "max_score": sum(topic.points for topic in topics),
               "tests": [dict(test, score=round(test["score"], 2),
                              max_score=round(test["max_score"], 2)) for test in tests]}
    with open(os.path.join(out, "results.json"), "w") as data:
        json.dump(results, data, indent=1)
    write_junit(os.path.join(out, "results.xml"), tests)
    print()
    print("%-24s %12s %14s" % ("topic", "tests passed", "points"))
    for name, passed, count, score, points in table:
        print("%-24s %5d of %-4d %6.1f of %-5g" % (name, passed, count, score, points))
    print("%-24s %12s %6.1f of %-5g" % ("total", "", results["score"], results["max_score"]))
    print("Written: %s, %s" % (os.path.join(out, "results.json"), os.path.join(out, "results.xml")))
    return results


def write_junit(path, tests):
    suite = ElementTree.Element("testsuite", name="grade", tests=str(len(tests)),
                                failures=str(sum(1 for test in tests
                                                 if test["score"] < test["max_score"])))
    for test in tests:
        topic, _, name = test["name"].partition(": ")
        case = ElementTree.SubElement(suite, "testcase", classname=topic, name=name)
        if test["score"] < test["max_score"]:
            failure = ElementTree.SubElement(case, "failure", message="failed")
            failure.text = test["output"]
        ElementTree.SubElement(case, "system-out").text = test["output"]
    ElementTree.ElementTree(suite).write(path, encoding="unicode", xml_declaration=True)


# --- command line --------------------------------------------------------------------------

def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list")
    handout = commands.add_parser("handout")
    handout.add_argument("--out", required=True)
    handout.add_argument("topics", nargs="+")
    grading = commands.add_parser("grade")
    grading.add_argument("build")
    grading.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    preparing = commands.add_parser("prepare")
    preparing.add_argument("build")
    checking = commands.add_parser("check")
    checking.add_argument("build")
    checking.add_argument("--skip", action="append", default=[],
                          help="host test cases (Suite.Case patterns) to leave out")
    options = parser.parse_args(arguments)
    try:
        if options.command == "list":
            for topic in course_topics(ROOT):
                print(topic)
        elif options.command == "handout":
            topics = [name for entry in options.topics for name in entry.split()]
            make_handout(ROOT, topics, options.out)
            print("Handout without %s written to %s: make run and make test work there; the "
                  "tests of those topics fail with \"not written yet\"." % (" ".join(topics),
                                                                           options.out))
        elif options.command == "grade":
            grade(ROOT, options.build, options.jobs)
        elif options.command == "prepare":
            prepare(ROOT, options.build)
        else:
            problems = check(ROOT, options.build, options.skip)
            for problem in problems:
                print("PROBLEM: " + problem)
            return 1 if problems else 0
    except TopicError as error:
        print("tools/topics.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
