"""The grading tree, build/grading/: a copy of this checkout (the files git tracks, the private
tests included; grading_files), configured for its host tests alone and built once, into which each submission's
files are written and built, in the sandbox, rebuilding only what they change.

The grader reads everything it judges by (the weights, the list of cases, its own code) from
the checkout, not from this copy, and before any submission's code is built there.
"""

import os
import shutil
import subprocess

from course import sandbox
from course.check import CheckFolder, prepare_held
from course.hosttests import HostTests
from course.trees import git_files, is_checkout, tree_files
from course.weights import PRIVATE_WEIGHTS, WEIGHTS

# A submission's build, bounded like its cases: a source can keep the compiler busy for long
# (templates or constant expressions that unfold without end).
BUILD_TIMEOUT = 300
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
    def __init__(self, build, sandboxed=True):
        super().__init__(build)
        self.work = os.path.join(os.path.abspath(build), "grading")
        self.source = os.path.join(self.work, "source")
        self.build = os.path.join(self.work, "build")
        self.passed = os.path.join(self.work, "passed")
        self.built = os.path.join(self.work, "built")
        self.sandboxed = sandboxed
        # Where the grader runs as root, the sandbox's processes run as nobody, as whom no
        # file of root's is theirs.
        self.owner = int(sandbox.USER) if sandboxed and os.geteuid() == 0 else None
        self._tests = None

    def prepare(self, root, files):
        """The teacher's tree, built: what each submission's build starts from. Call it while
        the folder is held."""
        prepare_held(root, self, ["-DGRADING_PRIVATE_TESTS=ON"], files)
        self._tests = None

    def tests(self):
        """The build's host tests, listed in the sandbox: a submission's build may have
        changed the programs."""
        if self._tests is None:
            self._tests = HostTests(self.build, self.run_command)
        return self._tests

    def build_state(self, root, files, contents, programs):
        """Writes a state of the tree and builds as much of it as builds. The programs' old
        executables go first, so that a program that does not build now is missing, not the
        last state's. Returns the build's output."""
        self.write(root, files, contents)
        for program in programs:
            if os.path.exists(program):
                os.remove(program)
        if self.owner is not None:
            self._give(self.build)
            self._give(self.compiler_cache)
        keep_going = ["-k", "0"] if os.path.exists(os.path.join(self.build, "build.ninja")) \
            else ["-k"]
        argv = ["cmake", "--build", self.build, "--"] + keep_going
        if self.sandboxed:
            argv = self._owned(sandbox.command(
                argv, [self.source], [self.build, self.compiler_cache],
                self.build, hidden=self._weights(),
                environment={name: os.environ[name] for name in CACHE_VARIABLES
                             if name in os.environ}))
        try:
            output = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, errors="replace",
                                    timeout=BUILD_TIMEOUT).stdout
        except subprocess.TimeoutExpired as expired:
            # What the compiler made of it so far; the programs not linked yet count as not
            # built.
            output = (expired.stdout or b"").decode(errors="replace") if isinstance(
                expired.stdout, bytes) else (expired.stdout or "")
            output += "\nerror: the build took longer than %d s and was ended" % BUILD_TIMEOUT
        with open(self.built, "w"):
            pass
        return output

    def run_command(self, argv):
        """The command that runs one of the build's programs: in the sandbox, it reads the
        build and the sources without the weights and the private tests, and writes nothing
        but a scratch folder of its own that ends with it."""
        if not self.sandboxed:
            return argv
        return self._owned(sandbox.command(argv, [self.source, self.build], [], "/tmp",
                                           emptied=[os.path.join(self.source, "tests",
                                                                 "grading")]))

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
                if os.lstat(name).st_uid != self.owner:
                    os.lchown(name, self.owner, self.owner)


def first_errors(output, lines=40):
    """The compiler's first errors in a build's output, with the lines that lead to them."""
    text = output.splitlines()
    for index, line in enumerate(text):
        if "error" in line.lower():
            start = index
            while start > 0 and text[start - 1].startswith(("In file included", " " * 17 + "from")):
                start -= 1
            return "\n".join(text[start:start + lines])
    return "\n".join(text[-lines:])


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
