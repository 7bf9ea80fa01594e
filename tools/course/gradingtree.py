"""The grading tree, build/grading/: a copy of this checkout (the files git tracks, the private
tests included; grading_files), configured for its host tests alone and built once, into which each submission's
files are written and built, in the sandbox, rebuilding only what they change.

The grader reads everything it judges by (the weights, the list of cases, its own code) from
the checkout, not from this copy, and before any submission's code is built there.
"""

import concurrent.futures
import os
import re
import resource
import shutil
import subprocess
import time

from course import sandbox, testmacros
from course.check import CheckFolder, prepare_held
from course.hosttests import MEMORY, HostTests
from course.trees import git_files, is_checkout, tree_files
from course.weights import PRIVATE, PRIVATE_WEIGHTS, WEIGHTS

# A submission's build, bounded like its cases: a source can keep the compiler busy for long
# (templates or constant expressions that unfold without end).
BUILD_TIMEOUT = 300
# What a build may write: each file (the assembler fills an object as large as a source asks),
# and its scratch folder, in memory. The largest file of a build, GoogleTest's precompiled
# header, is a tenth of it.
BUILD_FILE_LIMIT = 1024 * 1024 * 1024
BUILD_SCRATCH = 1024 * 1024 * 1024
# What the compiler cache reads from the environment (check.use_compiler_cache sets it).
CACHE_VARIABLES = ("CCACHE_DIR", "CCACHE_BASEDIR", "CCACHE_MAXSIZE", "CCACHE_SLOPPINESS",
                   "CCACHE_PCH_EXTSUM")


def grading_files(root):
    """What the grading tree is made of: the files git tracks (staged ones included), so that
    nothing else lying in the checkout, hand-ins say, is copied where a submission's code runs;
    outside a git checkout, the tree's files."""
    if is_checkout(root):
        return git_files(root, "--cached")
    return tree_files(root)


class GradingTree(CheckFolder):
    def __init__(self, build, sandboxed=True, jobs=1):
        super().__init__(build)
        self.jobs = jobs
        self.work = os.path.join(os.path.abspath(build), "grading")
        self.source = os.path.join(self.work, "source")
        self.build = os.path.join(self.work, "build")
        self.passed = os.path.join(self.work, "passed")
        self.built = os.path.join(self.work, "built")
        self.sandboxed = sandboxed
        # Where the grader runs as root, the sandbox's processes run as nobody, as whom no
        # file of root's is theirs.
        self.owner = int(sandbox.USER) if sandboxed and os.geteuid() == 0 else None
        # The sandbox's user then owns the tree's cache: a cache that root's handouts' check
        # writes at the same time would hold folders the sandbox cannot write and files that
        # come and go while they are given to it.
        self.shares_compiler_cache = self.owner is None
        self._tests = None
        self._sanitized = set()
        self._solution_macros = {}
        self._own_macros = set()

    def prepare(self, root, files):
        """The teacher's tree, built: what each submission's build starts from. Call it while
        the folder is held."""
        prepare_held(root, self, ["-DGRADING_PRIVATE_TESTS=ON"], files)
        self._tests = None
        # Read before any submission is built in the folder.
        self._sanitized = {command[0] for command in self.tests().commands().values()
                           if command and _sanitized(command[0])}

    def tests(self):
        """The build's host tests, listed in the sandbox: a submission's build may have
        changed the programs."""
        if self._tests is None:
            self._tests = HostTests(self.build, self.run_command)
        return self._tests

    def build_state(self, root, files, contents, programs):
        """Writes a state of the tree and builds the programs (CTest names, their targets) as
        far as they build. The programs' old executables go first, so that a program that
        does not build now is missing, not the last state's. Returns the build's output for
        the public programs and for the private ones apart: the compiler's messages about a
        private test quote its source."""
        self.write(root, files, contents)
        for program in programs.values():
            if os.path.exists(program):
                os.remove(program)
        if self.owner is not None:
            self._give(self.build)
            self._give(self.compiler_cache)
        deadline = time.monotonic() + BUILD_TIMEOUT
        public = sorted(name for name, path in programs.items() if not self.is_private(path))
        private = sorted(name for name, path in programs.items() if self.is_private(path))
        # The public programs are built without the private tests' sources, so that no unit
        # a student's results show can have read one (an #include or an .incbin of its path).
        output = self._build(public, self._weights() + self._private_sources(), deadline)
        private_output = self._build(private, self._weights(), deadline)
        with open(self.built, "w"):
            pass
        return output, private_output

    def memory(self, program):
        """The bound of the address space of a case of the program: none where it runs under
        the sanitizers (every program of a Debug build, some of every build), whose shadow
        memory takes terabytes of it."""
        return None if program in self._sanitized else MEMORY

    def note_macros(self, programs, own):
        """Reads the macros of the programs' test units in the solution's state: call it
        before a submission is written. own: the macros that the student's files define."""
        self._own_macros = own
        self._solution_macros = self._unit_macros(programs)

    def changed_macros(self, programs):
        """{program: (the solution's macros that its test units lack or define otherwise,
        the macros they define anew)} of the built programs whose units differ."""
        found = {}
        for program, units in self._unit_macros(programs).items():
            taken, added = set(), set()
            for unit, submission in units.items():
                solution = self._solution_macros.get(program, {}).get(unit)
                if solution is None or submission is None:
                    continue
                more_taken, more_added = testmacros.changed(solution, submission,
                                                            self._own_macros)
                taken.update(more_taken)
                added.update(more_added)
            if taken or added:
                found[program] = (sorted(taken), sorted(added))
        return found

    def _unit_macros(self, programs):
        def wrap(argv):
            if not self.sandboxed:
                return argv
            return self._owned(sandbox.command(argv, [self.source, self.build], [],
                                               self.build, hidden=self._weights()))
        units = [(program, unit, argv) for program, found in testmacros.test_units(
            self.build, self.source, programs).items() for unit, argv in found]
        with concurrent.futures.ThreadPoolExecutor(max(1, self.jobs)) as pool:
            found = pool.map(lambda item: testmacros.macros(item[2], wrap, self.build), units)
            macros = {}
            for (program, unit, _), unit_macros in zip(units, found):
                macros.setdefault(program, {})[unit] = unit_macros
        return macros

    def is_private(self, program):
        """Whether a program is one of the private tests' (tests/grading/private/)."""
        return program.startswith(self._private_build + os.sep)

    def run_command(self, argv):
        """The command that runs one of the build's programs: in the sandbox, it reads the
        build and the sources without the weights and the private tests (a public program
        without the private programs either), and writes nothing but a scratch folder of its
        own that ends with it."""
        if not self.sandboxed:
            return argv
        emptied = [os.path.join(self.source, "tests", "grading")]
        if not self.is_private(argv[0]):
            emptied.append(self._private_build)
        return self._owned(sandbox.command(argv, [self.source, self.build], [], "/tmp",
                                           emptied=emptied))

    @property
    def _private_build(self):
        return os.path.join(self.build, "tests", "grading")

    def _build(self, targets, hidden, deadline):
        if not targets:
            return ""
        keep_going = ["-k", "0"] if os.path.exists(os.path.join(self.build, "build.ninja")) \
            else ["-k"]
        argv = ["cmake", "--build", self.build, "--target"] + targets + ["--"] + keep_going
        if self.sandboxed:
            argv = self._owned(sandbox.command(
                argv, [self.source], [self.build, self.compiler_cache],
                self.build, hidden=hidden, scratch=BUILD_SCRATCH,
                environment={name: os.environ[name] for name in CACHE_VARIABLES
                             if name in os.environ}))
        try:
            return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace",
                                  timeout=max(1, deadline - time.monotonic()),
                                  preexec_fn=_build_limits).stdout
        except subprocess.TimeoutExpired as expired:
            # What the compiler made of it so far; the programs not linked yet count as not
            # built.
            output = (expired.stdout or b"").decode(errors="replace") if isinstance(
                expired.stdout, bytes) else (expired.stdout or "")
            return output + "\nerror: the build took longer than %d s and was ended" % (
                BUILD_TIMEOUT)

    def _private_sources(self):
        """The private tests' files but their CMakeLists.txt, which the build tool reads
        whatever it builds."""
        folder = os.path.join(self.source, PRIVATE)
        return [os.path.join(directory, name) for directory, _, names in os.walk(folder)
                for name in names if name != "CMakeLists.txt"]

    def _weights(self):
        return [os.path.join(self.source, path) for path in (WEIGHTS, PRIVATE_WEIGHTS)]

    def _owned(self, argv):
        if self.owner is None:
            return argv
        return ["setpriv", "--reuid=%d" % self.owner, "--regid=%d" % self.owner,
                "--clear-groups", "--"] + argv

    def _give(self, folder):
        os.makedirs(folder, exist_ok=True)
        for directory, folders, names in os.walk(folder):
            for name in [directory] + [os.path.join(directory, entry) for entry in
                                       folders + names]:
                try:
                    if os.lstat(name).st_uid != self.owner:
                        os.lchown(name, self.owner, self.owner)
                except FileNotFoundError:
                    # A build's temporary file, gone meanwhile.
                    pass


DIAGNOSTIC = re.compile(r"\b(error|Error):|undefined reference")
# What the compiler says before a diagnostic: where the file was included, in which function.
CONTEXT = re.compile(r"^In file included from |^ +from |: In ")
# The build tool's lines between the diagnostics: its progress, what failed and the commands,
# lines of hundreds of characters that say nothing a student needs.
NOISE = re.compile(r"^(\[\d+/\d+\] |FAILED: |ninja: |: && )|^/\S+ .* -o ")


def _sanitized(program):
    """Whether a program links the address sanitizer's library."""
    try:
        with open(program, "rb") as data:
            return b"libasan.so" in data.read()
    except OSError:
        return False


def _build_limits():
    resource.setrlimit(resource.RLIMIT_FSIZE, (BUILD_FILE_LIMIT, BUILD_FILE_LIMIT))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def first_errors(output, lines=40):
    """The compiler's first errors in a build's output, with the lines that lead to them."""
    text = output.splitlines()
    for index, line in enumerate(text):
        # A diagnostic, the compiler's, the assembler's or the linker's; not a command line
        # that passes -Werror.
        if DIAGNOSTIC.search(line):
            start = index
            while start > 0 and CONTEXT.search(text[start - 1]):
                start -= 1
            shown = [line for line in text[start:] if not NOISE.match(line)]
            return "\n".join(shown[:lines])
    return "\n".join(text[-lines:])


def not_built_message(name, private, output):
    """Why a program's cases failed where it did not build."""
    if private:
        # Its messages quote the private test's source, which the student may not see: they
        # are in grade.log.
        return ("not built: %s does not build with this submission (the compiler's messages "
                "about a private test are in the teacher's grade.log)" % name)
    return "not built: %s does not build with this submission; the compiler's first " \
        "errors:\n%s" % (name, first_errors(output, 15))


def macros_message(name, taken):
    """Why a program's cases failed where its test units' macros are not the solution's."""
    return ("not graded: the submission's files change macros that the tests of %s are written "
            "in, so that a test might check nothing: %s" % (name, " ".join(taken)))


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
