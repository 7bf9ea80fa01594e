"""The autograder bundle (make autograder, docs/autograder.md) as a course platform runs it:
unpacked into a root laid out as the platform lays it out, setup.sh with apt stubbed, then
run_autograder on made submissions, each leaving a results file with the reason; and the class
repositories' workflow, parsed and its steps run in order in a handout.
"""

import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

from course.bundle import ENTRY_POINTS, TREE, bundle_files, make_bundle
from course.check import COMPILER_CACHE
from course.classroom import HANDOUT_WORKFLOW, WORKFLOW
from course.handouts import make_handout
from course.markers import without

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
# CTest counts this exit status as a skipped test.
SKIPPED = 77
QUEUE = "thread/Queue.h"
# The queue's public and private cases, as the weights files give them.
QUEUE_POINTS = 12
RESULT_KEYS = {"name", "score", "max_score", "status", "visibility", "output"}
# Stand-ins for the platform image's package tools: dpkg-query answers "not installed" for the
# packages named in STUB_MISSING and asks the real one about the others; apt-get only records.
DPKG_QUERY = """#!/bin/sh
for package in $STUB_MISSING; do
    [ "$package" = "$3" ] && exit 1
done
exec %s "$@"
"""
APT_GET = '#!/bin/sh\necho "apt-get $*" >>"%s"\n'


def queue_variant(text, replaced):
    """The solution's queue with its enqueue's first statement preceded by other code."""
    first = "element->next = nullptr;"
    assert first in text
    return text.replace(first, replaced + "\n        " + first, 1)


def write_handin(path, files, topics=("queue",)):
    """An archive as make handin writes it: the files at their paths, and HANDIN."""
    with tarfile.open(path, "w:gz") as archive:
        for name, text in list(files.items()) + [("HANDIN", "".join(t + "\n" for t in topics))]:
            data = text.encode()
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(data))


def seed_compiler_cache(build):
    """Copies this build's compiler cache into build, the build folder of a grading tree made
    elsewhere. Its trees compiled the same units from the same sources: the grading tree built
    there finds them, as the cache finds a unit by its sources' contents, and compiles only
    those that differ. What the tree's build checks stays the same; only the compiler's time is
    saved."""
    cache = os.path.join(BUILD, COMPILER_CACHE)
    if not os.path.isdir(cache):
        return
    try:
        shutil.copytree(cache, os.path.join(build, COMPILER_CACHE), dirs_exist_ok=True)
    except shutil.Error:
        # A file that the cache replaced while it was copied: the copy lacks that unit only.
        pass


def git(folder, *arguments):
    subprocess.run(["git", "-C", folder, "-c", "user.name=Student", "-c",
                    "user.email=student@example.org"] + list(arguments), check=True,
                   capture_output=True)


class BundleContents(unittest.TestCase):
    """What goes into the bundle's tree, in a made checkout: git's tracked files that a handout
    holds, the private tests, and nothing else."""

    def test_tracked_files_and_private_tests_only(self):
        folder = tempfile.mkdtemp(prefix="bundle-contents-")
        self.addCleanup(shutil.rmtree, folder)
        tracked = ["README.md", "tests/grading/topics.txt", QUEUE,
                   "tests/grading/private/HeldOutTest.cc", "tests/grading/private/topics.txt",
                   "tests/grading/assignment/queue.md", "tests/grading/handout-extra.txt",
                   "week1/HANDOUT", "week1/thread/Queue.h", "build-old/CMakeCache.txt"]
        untracked = ["notes.txt", "tests/grading/private/Later.cc", "build/kernel"]
        for path in tracked + untracked:
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            with open(os.path.join(folder, path), "w") as out:
                out.write("text of %s\n" % path)
        subprocess.run(["git", "init", "-q", folder], check=True)
        git(folder, "add", "-f", *tracked)
        self.assertEqual(bundle_files(folder), [
            "README.md", "tests/grading/private/HeldOutTest.cc",
            "tests/grading/private/topics.txt", "tests/grading/topics.txt", QUEUE])


class Platform(unittest.TestCase):
    """One bundle of this checkout, set up once as a platform builds its image, then graded
    with one submission after another."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(ROOT, ".git")):
            raise unittest.SkipTest("not a git checkout: the bundle holds git's files")
        cls.folder = tempfile.mkdtemp(prefix="autograder-test-")
        # Open to the sandbox's user, as the platform's root is.
        os.chmod(cls.folder, 0o755)
        cls.root = os.path.join(cls.folder, "autograder")
        cls.bundle = os.path.join(cls.folder, "bundle.zip")
        # A bundle for an assignment of the queue: graded whatever a hand-in names.
        make_bundle(ROOT, cls.bundle, ["queue"])
        source = os.path.join(cls.root, "source")
        with zipfile.ZipFile(cls.bundle) as bundle:
            cls.names = bundle.namelist()
            bundle.extractall(source)
            # zipfile keeps no modes: set them as unzip does.
            for info in bundle.infolist():
                os.chmod(os.path.join(source, info.filename), info.external_attr >> 16 & 0o777)
        shutil.copy(os.path.join(source, "run_autograder"), cls.root)
        cls.stubs = os.path.join(cls.folder, "bin")
        os.makedirs(cls.stubs)
        cls.apt_log = os.path.join(cls.folder, "apt.log")
        for name, text in (("dpkg-query", DPKG_QUERY % shutil.which("dpkg-query")),
                           ("apt-get", APT_GET % cls.apt_log)):
            with open(os.path.join(cls.stubs, name), "w") as script:
                script.write(text)
            os.chmod(os.path.join(cls.stubs, name), 0o755)
        cls.no_sandbox = os.path.join(cls.folder, "no-sandbox")
        os.makedirs(cls.no_sandbox)
        with open(os.path.join(cls.no_sandbox, "bwrap"), "w") as script:
            script.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\n"
                         "exit 1\n")
        os.chmod(os.path.join(cls.no_sandbox, "bwrap"), 0o755)
        seed_compiler_cache(os.path.join(source, TREE, "build"))
        cls.setup = cls.run_setup(STUB_MISSING="ccache bubblewrap")
        with open(os.path.join(ROOT, QUEUE)) as solution:
            cls.solution = solution.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def run_setup(cls, *arguments, **environment):
        variables = dict(os.environ, PATH=cls.stubs + os.pathsep + os.environ["PATH"],
                         AUTOGRADER_ROOT=cls.root, AUTOGRADER_JOBS="2", **environment)
        return subprocess.run([os.path.join(cls.root, "source", "setup.sh")] + list(arguments),
                              cwd=os.path.join(cls.root, "source"), env=variables,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=600)

    def grade(self, submission, **environment):
        """Runs run_autograder on a submission: a {path: text} of loose files, or an archive's
        path. Returns (results.json, run_autograder's output, seconds taken)."""
        folder = os.path.join(self.root, "submission")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if isinstance(submission, dict):
            for path, text in submission.items():
                os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                with open(os.path.join(folder, path), "w") as out:
                    out.write(text)
        else:
            shutil.copy(submission, folder)
        variables = dict(os.environ, AUTOGRADER_ROOT=self.root, AUTOGRADER_JOBS="2",
                         AUTOGRADER_CASE_TIMEOUT="3")
        variables.update(environment)
        started = time.time()
        done = subprocess.run([os.path.join(self.root, "run_autograder")], cwd=self.root,
                              env=variables, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300)
        taken = time.time() - started
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(self.root, "results", "results.json")) as data:
            results = json.load(data)
        for test in results["tests"]:
            self.assertEqual(set(test) & RESULT_KEYS, RESULT_KEYS, test)
            self.assertIn(test["status"], ("passed", "failed"))
        self.assertIn("execution_time", results)
        return results, done.stdout + done.stderr, taken

    @staticmethod
    def write(path, text):
        with open(path, "w") as out:
            out.write(text)

    def archive(self, name, text):
        path = os.path.join(self.folder, name + ".tar.gz")
        write_handin(path, {QUEUE: text})
        return path

    def test_bundle_layout(self):
        for name in ENTRY_POINTS:
            self.assertIn(name, self.names)
            self.assertTrue(os.access(os.path.join(self.root, "source", name), os.X_OK))
        with open(os.path.join(self.root, "source", "SETTINGS")) as settings:
            self.assertEqual(settings.read(), "AUTOGRADER_TOPICS=queue\n")
        # The assignment's bodies are stubs there, as in the student's handout.
        with open(os.path.join(self.root, "source", TREE, QUEUE)) as queue:
            self.assertEqual(queue.read(), without(self.solution, ["queue"]))
        tree = [name[len(TREE) + 1:] for name in self.names if name.startswith(TREE + "/")]
        self.assertIn("tests/grading/private/topics.txt", tree)
        self.assertFalse([name for name in tree if name.split("/")[0].startswith("build")])
        self.assertFalse([name for name in tree if name.startswith("tests/grading/assignment/")])

    def test_setup_installs_what_is_missing_and_skips_what_is_there(self):
        self.assertEqual(self.setup.returncode, 0, self.setup.stdout + self.setup.stderr)
        with open(self.apt_log) as log:
            calls = log.read().splitlines()
        self.assertEqual(calls[-1], "apt-get -o DPkg::Lock::Timeout=300 install -y -qq "
                                    "--no-install-recommends ccache bubblewrap")
        self.assertIn("the grading tree is built", self.setup.stdout)
        checked = self.run_setup("--check", STUB_MISSING="libgtest-dev")
        self.assertEqual((checked.returncode, checked.stdout.strip()),
                         (1, "setup.sh: missing: libgtest-dev"))
        checked = self.run_setup("--check", STUB_MISSING="")
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("every package is there", checked.stdout)

    def test_all_right_as_loose_files_and_as_an_archive(self):
        for submission in ({QUEUE: self.solution, "HANDIN": "queue\n"},
                           self.archive("right", self.solution)):
            with self.subTest(archive=not isinstance(submission, dict)):
                results, output, _ = self.grade(submission)
                self.assertEqual((results["score"], len(results["tests"])),
                                 (QUEUE_POINTS, 5), output)
                self.assertTrue(all(test["status"] == "passed" for test in results["tests"]))
                # The private cases are shown after the due date, the public ones at once.
                self.assertEqual({test["visibility"] for test in results["tests"]},
                                 {"visible", "after_due_date"})

    def test_nothing_written_and_nothing_handed_in(self):
        stubs = without(self.solution, ["queue"])
        for name, submission, reason in (
                ("stubs", self.archive("stubs", stubs), "not written yet: queue"),
                ("nothing handed in", {}, "not handed in: " + QUEUE)):
            with self.subTest(name):
                results, output, _ = self.grade(submission)
                self.assertEqual(results["score"], 0, output)
                self.assertEqual(len(results["tests"]), 5)
                for test in results["tests"]:
                    self.assertIn(reason, test["output"])

    def test_a_hang_fails_its_cases_and_the_others_run(self):
        hang = queue_variant(self.solution, "for (volatile int spin = 0; spin >= 0; spin = 0) {\n"
                                            "        }")
        results, output, _ = self.grade(self.archive("hang", hang))
        hung = [test["name"] for test in results["tests"] if "hung" in test["output"]]
        self.assertTrue(hung, output)
        self.assertTrue(all(test["status"] == "failed" for test in results["tests"]
                            if test["name"] in hung))
        self.assertGreater(results["score"], 0, "a case that never enqueues passes")

    def test_a_compile_error_is_named(self):
        broken = queue_variant(self.solution, "this is no C++;")
        results, output, _ = self.grade(self.archive("broken", broken))
        self.assertEqual(results["score"], 0, output)
        self.assertIn("error", results["output"])
        self.assertIn("Queue.h", results["output"])

    def test_a_grader_that_fails_leaves_a_results_file_saying_why(self):
        # A teacher's slip in the bundled weights: the grader stops before grading anything.
        weights = os.path.join(self.root, "source", TREE, "tests", "grading", "topics.txt")
        with open(weights) as text:
            kept = text.read()
        self.addCleanup(self.write, weights, kept)
        with open(weights, "a") as text:
            text.write("queue  many  -  host_scheduler_test:QueueTest.*\n")
        results, output, _ = self.grade(self.archive("right", self.solution))
        self.assertEqual((results["score"], [test["status"] for test in results["tests"]]),
                         (0, ["failed"]), output)
        self.assertIn("the grader failed (exit status 1)", results["output"])
        self.assertIn("points 'many' are no number", results["output"])

    def test_the_whole_grading_is_bounded_below_the_platform_limit(self):
        # Each case may run a minute, the platform allows 12 s: the grading stops at 6 s. In a
        # container that allows no sandbox (bubblewrap fails there), where the hung case is no
        # process of the grader's group and nothing ends it with the grader.
        hang = queue_variant(self.solution, "for (volatile int spin = 0; spin >= 0; spin = 0) {\n"
                                            "        }")
        results, output, taken = self.grade(self.archive("hang", hang),
                                            AUTOGRADER_CASE_TIMEOUT="60",
                                            AUTOGRADER_TIME_LIMIT="12", AUTOGRADER_MARGIN="6",
                                            PATH=self.no_sandbox + os.pathsep
                                            + os.environ["PATH"])
        self.assertIn("no sandbox in this container", output)
        self.assertLess(taken, 12, output)
        self.assertEqual(results["score"], 0)
        self.assertIn("ran out of its time, 6 s (the platform allows 12 s)", results["output"])
        self.assertEqual([test["status"] for test in results["tests"]], ["failed"])
        left = subprocess.run(["pgrep", "-f", os.path.join(self.root, "source")],
                              capture_output=True, text=True).stdout.split()
        self.assertEqual(left, [], "processes of the grading left running")

    def test_a_required_sandbox_that_cannot_be_made_is_named(self):
        results, output, _ = self.grade({}, AUTOGRADER_SANDBOX="require",
                                        PATH=self.no_sandbox + os.pathsep + os.environ["PATH"])
        self.assertEqual(results["score"], 0, output)
        self.assertIn("Not graded: no sandbox in this container", results["output"])


def read_yaml(path):
    """The YAML file's data, read by PyYAML: the tests' Python's, else Debian's python3's
    (python3-yaml, which tools/setup installs), through JSON."""
    try:
        import yaml
    except ImportError:
        done = subprocess.run(["/usr/bin/python3", "-c", "import json, sys, yaml; json.dump("
                               "yaml.safe_load(open(sys.argv[1])), sys.stdout)", path],
                              capture_output=True, text=True, check=True)
        return json.loads(done.stdout)
    with open(path) as text:
        return yaml.safe_load(text)


class ClassWorkflow(unittest.TestCase):
    """The workflow that a handout's repository runs on each push."""

    def setUp(self):
        self.workflow = read_yaml(os.path.join(ROOT, WORKFLOW))

    def test_structure(self):
        # YAML 1.1 reads the key "on" as true (JSON then says "true").
        self.assertIn("push", self.workflow.get(True) or self.workflow.get("true"))
        steps = self.workflow["jobs"]["grade"]["steps"]
        for step in steps:
            self.assertEqual(len({"run", "uses"} & set(step)), 1, step)
        runs = [step["run"] for step in steps if "run" in step]
        self.assertTrue(any("make grade SUBMISSION=." in run for run in runs), runs)
        summary = [step for step in steps if "GITHUB_STEP_SUMMARY" in step.get("run", "")]
        self.assertEqual([step.get("if") for step in summary], ["always()"])

    def test_steps_in_a_handout_grade_and_show_the_points(self):
        folder = tempfile.mkdtemp(prefix="class-workflow-")
        self.addCleanup(shutil.rmtree, folder)
        # Open to the sandbox's user, as a runner's work folder is.
        os.chmod(folder, 0o755)
        handout = os.path.join(folder, "repository")
        make_handout(ROOT, ["queue"], handout)
        with open(os.path.join(ROOT, WORKFLOW)) as template, \
                open(os.path.join(handout, HANDOUT_WORKFLOW)) as copied:
            self.assertEqual(copied.read(), template.read())
        # The student's repository after a push of their queue.
        subprocess.run(["git", "init", "-q", handout], check=True)
        shutil.copy(os.path.join(ROOT, QUEUE), os.path.join(handout, QUEUE))
        git(handout, "add", "-A")
        git(handout, "commit", "-q", "-m", "my queue")
        seed_compiler_cache(os.path.join(handout, "build"))
        summary = os.path.join(folder, "summary.md")
        # As on the runner: no make around it (make test's jobserver is not the step's).
        variables = {name: value for name, value in os.environ.items()
                     if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        variables.update(GITHUB_STEP_SUMMARY=summary, JOBS="2")
        for step in self.workflow["jobs"]["grade"]["steps"]:
            if "run" in step:
                done = subprocess.run(["bash", "-e", "-c", step["run"]], cwd=handout,
                                      env=variables, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(summary) as text:
            shown = text.read()
        self.assertIn("## Points: 8 of 8", shown)
        self.assertIn("| queue | 3 of 3 | 8 of 8 |", shown)


if __name__ == "__main__":
    if os.path.exists(os.path.join(ROOT, "HANDOUT")):
        print("skipped: this tree is a handout, without the solution to grade against")
        raise SystemExit(77)
    unittest.main()
