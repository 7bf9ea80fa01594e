"""The handouts' check (tools_handouts): the host tests of the solution and of every topic's
handout, built one after the other in one folder, build/handout-check/.

The solution passes every case; each handout fails every case of its topic, at most the cases
of the topics that build on it besides, each saying "not written yet", and passes all others.
"""

import contextlib
import fcntl
import fnmatch
import hashlib
import os
import re
import shutil
import subprocess
import time

from course import TopicError
from course.hosttests import HostTests, gtest_cases
from course.markers import NOT_WRITTEN
from course.trees import HANDOUT_NOTE, handout_contents, sync, tree_files
from course.weights import WEIGHTS, course_topics, dependents, read_weights

# CTest counts this exit status as a skipped test.
SKIPPED = 77
# What no host test reads: the check's copy leaves it out, and a change there checks nothing
# again.
UNREAD = ("docs/", "web/", "bench/", "tests/emu/", "tests/web/", "tests/faults/", "tests/demo/",
          "README.md")
# The compiler cache's folder in a build folder, beside the trees that use it.
COMPILER_CACHE = "compiler-cache"


class CheckFolder:
    """build/handout-check/: the copy of the tree that each state of the check is written into
    (source/), its build (build/), and the stamp of the last build's end."""

    def __init__(self, build):
        self.work = os.path.join(os.path.abspath(build), "handout-check")
        self.source = os.path.join(self.work, "source")
        self.build = os.path.join(self.work, "build")
        self.passed = os.path.join(self.work, "passed")
        self.built = os.path.join(self.work, "built")

    # Whether the folder's builds use the build folder's compiler cache, which the other
    # trees of the build folder use too, or one of its own.
    shares_compiler_cache = True

    @property
    def compiler_cache(self):
        if self.shares_compiler_cache:
            return compiler_cache_folder(self.work)
        return os.path.join(self.work, COMPILER_CACHE)

    @contextlib.contextmanager
    def held(self):
        """The folder for this process alone while the block runs. The build prepares the
        folder (the handout_check_solution target), and a build may run while the check does:
        a test of the build's own commands builds the whole tree. Each state of the tree must
        be built and run as it was written."""
        os.makedirs(self.work, exist_ok=True)
        lock_path = os.path.join(self.work, "lock")
        if not os.path.exists(lock_path) and os.path.isdir(self.build):
            # Made before the folder was held: a build that ran meanwhile may have left
            # objects of one state beside the sources of another, newer than both.
            shutil.rmtree(self.build)
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield self

    def write(self, root, files, contents):
        """Writes one state of the tree into source/, newer than everything the last build
        made.

        The build tool rebuilds what is older than its sources. A source rewritten within the
        file system clock's tick in which the last build wrote its object would look no newer
        than that object, and the object of the state before would be kept: with a compiler
        cache, a build may well take less than a tick. So the sources written get a time that
        the clock reached only after the last build had ended."""
        written = sync(root, self.source, files, contents)
        if written and os.path.exists(self.built):
            ended = os.stat(self.built).st_mtime_ns
            clock = self.built + ".clock"
            while True:
                with open(clock, "w"):
                    pass
                now = os.stat(clock).st_mtime_ns
                if now > ended:
                    break
                time.sleep(0.001)
            for path in written:
                os.utime(path, ns=(now, now))
        return written

    def run_build(self, target=None):
        command = ["cmake", "--build", self.build] + (["--target", target] if target else [])
        result = subprocess.run(command, capture_output=True, text=True)
        # Written after the build's last output, by the same clock.
        with open(self.built, "w"):
            pass
        return result


def check(root, build, skip_cases):
    """Builds and runs the host tests of the solution and of every topic's handout. Returns a
    list of problems."""
    if os.path.exists(os.path.join(root, HANDOUT_NOTE)):
        print("skipped: this tree is a handout (%s)" % HANDOUT_NOTE)
        raise SystemExit(SKIPPED)
    topics = read_weights(root)
    marked = course_topics(root)
    problems = ["%s is marked in the sources but has no line in %s" % (name, WEIGHTS)
                for name in marked if name not in [topic.name for topic in topics]]
    problems += ["%s has a line in %s but no marked body" % (topic.name, WEIGHTS)
                 for topic in topics if topic.name not in marked]
    with CheckFolder(build).held() as folder:
        return check_held(root, folder, topics, marked, problems, skip_cases)


def check_held(root, folder, topics, marked, problems, skip_cases):
    files = [path for path in tree_files(root) if not path.startswith(UNREAD)]
    digest = tree_digest(root, files)
    if not problems and os.path.exists(folder.passed):
        with open(folder.passed) as passed:
            if passed.read() == digest:
                print("every handout as checked last time: the sources are unchanged")
                return []
    if os.path.exists(folder.passed):
        os.remove(folder.passed)
    prepare_held(root, folder)
    tests = HostTests(folder.build)
    states = [("the solution", set())] + [("the handout of %s" % name, {name}) for name in marked]
    all_cases, solution_passed = {}, {}
    for what, removed in states:
        folder.write(root, files, handout_contents(root, removed))
        built = folder.run_build()
        if built.returncode != 0:
            problems.append("%s does not build:\n%s" % (what, built.stdout[-4000:]
                                                         + built.stderr[-2000:]))
            continue
        if not removed:
            # The solution's cases, listed before any stub can keep a program from listing.
            all_cases = {name: tests.expand(["%s:*" % name]) for name in tests.commands()}
            for topic in topics:
                tests.expand(topic.tests)
        failing, whole = failing_cases(folder, tests, skip_cases, all_cases, solution_passed)
        if not removed:
            solution_passed = whole
        own, allowed = set(), set()
        for name in removed:
            for topic in topics:
                cases = tests.expand(topic.tests)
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
    folder.write(root, files, {})
    if not problems:
        with open(folder.passed, "w") as passed:
            passed.write(digest)
    return problems


def prepare(root, build):
    """Copies the solution into the check's folder under build and builds its host tests there,
    so that the check itself compiles only what each handout changes. The build runs this
    (CMakeLists.txt), as it builds every other test's programs before the tests run."""
    if os.path.exists(os.path.join(root, HANDOUT_NOTE)):
        return
    with CheckFolder(build).held() as folder:
        prepare_held(root, folder)


def prepare_held(root, folder, options=(), files=None):
    """options: more of CMake's options for the folder's first configuration; files: the
    tree's files to copy (the checkout's, by default)."""
    files = [path for path in (files or tree_files(root)) if not path.startswith(UNREAD)]
    folder.write(root, files, {})
    compiler_cache = use_compiler_cache(folder.work, folder.compiler_cache)
    configured = os.path.exists(os.path.join(folder.build, "CMakeCache.txt"))
    if not configured or (
            compiler_cache != read_cache(folder.build).get("CMAKE_CXX_COMPILER_LAUNCHER", "")):
        cache = read_cache(os.path.dirname(folder.work))
        configure = ["cmake", "-S", folder.source, "-B", folder.build, "-DHOST_TESTS_ONLY=ON",
                     "-DCMAKE_CXX_COMPILER_LAUNCHER=%s" % compiler_cache] + list(options)
        if shutil.which("ninja") and not configured:
            configure += ["-G", "Ninja"]
        for variable in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_C_COMPILER"):
            if cache.get(variable):
                configure.append("-D%s=%s" % (variable, cache[variable]))
        run_or_fail(configure, "configuring the host tests")
    # The cache stands for the precompiled header by its checksum, written once it is built:
    # hashing the header itself, tens of megabytes, would take most of every lookup's time.
    # (GCC's and clang's names of it.)
    headers = [os.path.join(folder.build, "CMakeFiles", "host_test_header.dir",
                            "cmake_pch.hxx" + kind) for kind in (".gch", ".pch")]
    for header in headers:
        if os.path.exists(header + ".sum"):
            os.remove(header + ".sum")
    built = folder.run_build("host_test_header")
    if built.returncode != 0:
        raise TopicError("building GoogleTest's precompiled header failed:\n%s%s"
                         % (built.stdout[-3000:], built.stderr[-3000:]))
    for header in headers:
        if os.path.exists(header):
            with open(header + ".sum", "w") as checksum:
                checksum.write(fingerprint([header]) + "\n")
    built = folder.run_build()
    if built.returncode != 0:
        raise TopicError("building the solution's host tests failed:\n%s%s"
                         % (built.stdout[-3000:], built.stderr[-3000:]))


def compiler_cache_folder(work):
    """The compiler cache of the build folder that holds the folder work: one for the
    handouts' check and the grading tree, which compile the same units."""
    return os.path.join(os.path.dirname(os.path.abspath(work)), COMPILER_CACHE)


def use_compiler_cache(work, cache):
    """The compiler cache (ccache) for the folder work (source/ and build/), or "" where there is
    none.

    Every handout is built in the same folder, so going on from one handout to the next
    compiles the sources of the one before again, as the solution has them. A cache makes
    those compiles a lookup, as it does for every handout that an edit of the solution leaves
    alone. The handouts' check and the grading tree share the build folder's cache: both trees
    have the same layout under their folders, and with the folder as the cache's base its
    paths count relative to it, so that a unit the one tree compiled is found for the other
    (but where the grader runs as root: the sandbox's user then owns the grading tree's own).
    Each unit is found by its sources' contents, never by their paths or times alone."""
    program = shutil.which("ccache")
    if program is None:
        return ""
    os.environ["CCACHE_DIR"] = cache
    os.environ["CCACHE_BASEDIR"] = os.path.abspath(work)
    os.environ["CCACHE_MAXSIZE"] = "500M"
    # Neither the precompiled header's time of building nor a file's time may keep a unit that is
    # the same from being found.
    os.environ["CCACHE_SLOPPINESS"] = "pch_defines,time_macros,include_file_mtime,include_file_ctime"
    os.environ["CCACHE_PCH_EXTSUM"] = "1"
    return program


def tree_digest(root, files):
    digest = hashlib.sha256()
    for path in files:
        digest.update(path.encode() + b"\0")
        with open(os.path.join(root, path), "rb") as data:
            digest.update(data.read())
    return digest.hexdigest()


def failing_cases(folder, tests, skip_cases, all_cases, solution):
    """{"test:Suite.Case": output} of every failing case of every host test in the folder, and
    {test: its program's fingerprint} of the tests that passed whole. solution: the same of the
    solution; a program that a handout leaves as it was there passes again and is not run."""
    failing = {}
    whole = {}
    pattern = "-" + ":".join(skip_cases) if skip_cases else "*"
    libraries = fingerprint(sorted(
        os.path.join(directory, name) for directory, _, names in os.walk(folder.build)
        for name in names if name.endswith(".so")))
    for name, command in sorted(tests.commands().items()):
        program = libraries + fingerprint(command[:1])
        if solution.get(name) == program:
            whole[name] = program
            continue
        known = [case.split(":", 1)[1] for case in all_cases.get(name, ())]
        before = len(failing)
        for case, (passed, output) in gtest_cases(command, pattern, folder.work, name,
                                                  known).items():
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
