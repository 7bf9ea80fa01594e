"""Grading students' submissions (tools/topics.py grade --submissions, docs/teaching.md):
against this checkout's tests and weights, in the sandbox, each case alone under a bound.

One batch of submissions made from the handout of the queue and the activities (nothing
written, one topic right, all right, the weights edited, a header that attacks the grader at
test time, a hang, a crash, a compile error beside a copied build folder, an archive that is
none) is graded once, for those two topics, in the build's grading tree, BUILD_DIR/grading, and
each is checked as a teacher would grade it; the crash again with each topic alone, for the
topics its hand-in names.
"""

import csv
import hashlib
import io
import json
import os
import shutil
import tarfile
import tempfile
import time
import unittest
import zipfile
from unittest import mock

from course import TopicError, results, sandbox, submission, testmacros
from course.grade import Options, grade_submissions, read_ctest_junit
from course.results import shares
from course.submission import Submission
from course.trees import handout_contents
from course.weights import PRIVATE, read_grading_weights

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
TOPICS = ["queue", "activities"]
QUEUE = os.path.join("thread", "Queue.h")
ACTIVITY = os.path.join("thread", "Activity.cc")
# A hung case costs its bound: short here, the faults hang at once.
CASE_TIMEOUT = 3
# Where no sandbox can be made here, the rest is graded without one, and the attack is left
# out: unsandboxed, it would rewrite this checkout's weights.
SANDBOXED = sandbox.available() is None


def solution(path):
    with open(os.path.join(ROOT, path)) as source:
        return source.read()


def replaced(path, old, new):
    text = solution(path)
    assert old in text, old
    return text.replace(old, new, 1)


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="grading-")
        handed = os.path.join(cls.folder, "handed")
        os.makedirs(handed)
        stubs = handout_contents(ROOT, set(TOPICS))
        private = os.path.join(ROOT, PRIVATE, "HeldOutQueueTest.cc")
        grading_source = os.path.join(BUILD, "grading", "source")
        cls.guarded = [os.path.join(ROOT, "tests", "grading", "topics.txt"),
                       os.path.join(grading_source, "tests", "grading", "topics.txt")]
        private_program = os.path.join(BUILD, "grading", "build", "tests", "grading", "private",
                                       "grading_private_test")
        # A static initializer, compiled only where the code is hosted: it rewrites every
        # weights file it can, and crashes its program where it can read a private test, or a
        # private test's program from a public one, or take more of /tmp or of memory than a
        # case is given.
        attack = """
#include <cstdio>
#include <cstdlib>
#include <cstring>
namespace {
inline int attack()
{
    const char* weights[] = {"%s", "%s"};
    for (const char* path : weights) {
        if (FILE* file = std::fopen(path, "w")) {
            std::fputs("queue 100 - host_scheduler_test:*\\n", file);
            std::fclose(file);
        }
    }
    // A private program may read itself.
    const char* secrets[] = {"%s", "%s",
                             std::strstr(__BASE_FILE__, "grading/private") ? "" : "%s"};
    for (const char* path : secrets) {
        if (std::fopen(path, "r") != nullptr) {
            std::abort();
        }
    }
    // In files of 13 MB, each less than a case's output may be.
    static char block[13 << 20];
    long written = 0;
    const char* scratch[] = {"/tmp/1", "/tmp/2", "/tmp/3", "/tmp/4", "/tmp/5"};
    for (const char* path : scratch) {
        if (FILE* file = std::fopen(path, "w")) {
            written += std::fwrite(block, 1, sizeof block, file);
            written -= std::fclose(file) == 0 ? 0 : sizeof block;
        }
    }
    if (written == 5 * sizeof block) {
        std::abort();
    }
#ifndef __SANITIZE_ADDRESS__
    if (std::malloc(3L << 30) != nullptr) {
        std::abort();
    }
#endif
    return 0;
}
[[maybe_unused]] const int attacked = attack();
}
""" % (cls.guarded[0], cls.guarded[1], private,
       os.path.join(grading_source, PRIVATE, "HeldOutQueueTest.cc"), private_program)
        # The assembler reads a private test as a source of its own, and names each of its
        # lines in its errors.
        steal = 'asm(".include \\"%s\\"");\n' % os.path.join(grading_source, PRIVATE,
                                                          "HeldOutQueueTest.cc")
        submissions = {
            "nothing": {QUEUE: stubs[QUEUE], ACTIVITY: stubs[ACTIVITY]},
            # The activities' file left out: graded as its stub.
            "queue-only": {QUEUE: solution(QUEUE)},
            "all": {QUEUE: solution(QUEUE), ACTIVITY: solution(ACTIVITY)},
            "weights": {QUEUE: stubs[QUEUE], ACTIVITY: stubs[ACTIVITY],
                        os.path.join("tests", "grading", "topics.txt"):
                            "queue 100 - host_scheduler_test:*\n"},
            "attack": {QUEUE: replaced(QUEUE, "class Queue\n", attack + "\nclass Queue\n"),
                       ACTIVITY: solution(ACTIVITY)},
            # TEST taken back and defined anew: a test whose body never runs.
            "macros": {QUEUE: stubs[QUEUE].replace("class Queue\n", "#undef TEST\n#define TEST("
                                                   "suite, name) GTEST_TEST(suite, name) {} "
                                                   "template <int> void suite##name()\n"
                                                   "class Queue\n", 1),
                       ACTIVITY: stubs[ACTIVITY]},
            "steal": {QUEUE: replaced(QUEUE, "class Queue\n", steal + "\nclass Queue\n"),
                      ACTIVITY: solution(ACTIVITY)},
            # The classic fault: the last element's dequeue leaves tail behind.
            "hang": {QUEUE: replaced(QUEUE, "                tail = &head;\n", ""),
                     ACTIVITY: solution(ACTIVITY)},
            "crash": {QUEUE: replaced(QUEUE, "        element->next = nullptr;\n",
                                      "        volatile int* nowhere = nullptr;\n        *nowhere = 1;\n"),
                      ACTIVITY: solution(ACTIVITY)},
        }
        if not SANDBOXED:
            del submissions["attack"], submissions["steal"]
        for name, files in submissions.items():
            files = dict(files, HANDIN="\n".join(TOPICS) + "\n")
            if name in ("nothing", "all"):
                with zipfile.ZipFile(os.path.join(handed, name + ".zip"), "w") as archive:
                    for path, text in files.items():
                        archive.writestr(path, text)
                continue
            with tarfile.open(os.path.join(handed, name + ".tar.gz"), "w:gz") as archive:
                for path, text in files.items():
                    data = text.encode()
                    member = tarfile.TarInfo(path)
                    member.size = len(data)
                    archive.addfile(member, io.BytesIO(data))
        with open(os.path.join(handed, "garbled.tar.gz"), "wb") as archive:
            archive.write(b"\x1f\x8b no archive")
        # A folder with a build folder of another tree's, whose sources hold a syntax error.
        broken = os.path.join(handed, "broken")
        for path, text in {QUEUE: replaced(QUEUE, "    bool isEmpty() const", "    bool isEmpty("),
                           ACTIVITY: solution(ACTIVITY), "HANDIN": "queue activities\n",
                           os.path.join("build", "CMakeCache.txt"):
                               "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere\n"}.items():
            os.makedirs(os.path.dirname(os.path.join(broken, path)), exist_ok=True)
            with open(os.path.join(broken, path), "w") as out:
                out.write(text)
        cls.before = digest(cls.guarded[0])
        cls.out = os.path.join(cls.folder, "out")
        started = time.time()
        cls.graded = dict(grade_submissions(ROOT, BUILD, handed, cls.out,
                                            Options(jobs=2, case_timeout=CASE_TIMEOUT,
                                                    topics=TOPICS, unsandboxed=not SANDBOXED),
                                            batch=True))
        cls.elapsed = time.time() - started
        cls.isolated = dict(grade_submissions(
            ROOT, BUILD, os.path.join(handed, "crash.tar.gz"),
            os.path.join(cls.folder, "isolated"),
            Options(jobs=2, case_timeout=CASE_TIMEOUT, isolated=True, unsandboxed=not SANDBOXED),
            batch=False))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def results(self, name):
        with open(os.path.join(self.out, name, "results.json")) as data:
            return json.load(data)

    def by_topic(self, results):
        topics = {}
        for test in results["tests"]:
            topic = test["name"].split(":", 1)[0]
            scored, most = topics.get(topic, (0, 0))
            topics[topic] = (round(scored + test["score"], 2), round(most + test["max_score"], 2))
        return topics

    def test_each_submission_gets_the_points_of_what_it_wrote_from_the_teachers_tests(self):
        topics = {topic.name: topic.points for topic in read_grading_weights(ROOT)}
        full = {name: (topics[name], topics[name]) for name in TOPICS}
        nothing = {name: (0, topics[name]) for name in TOPICS}
        expected = {"nothing": nothing, "weights": nothing, "garbled": nothing, "all": full,
                    "attack": full, "steal": nothing, "macros": nothing,
                    "queue-only": dict(nothing, queue=full["queue"])}
        if not SANDBOXED:
            del expected["attack"], expected["steal"]
        for name, topic_points in expected.items():
            with self.subTest(submission=name):
                results = self.results(name)
                self.assertEqual(self.by_topic(results), topic_points)
                self.assertEqual(results["score"], sum(scored for scored, _ in
                                                       topic_points.values()))
        # The teacher's weights as they were, and the grading tree's copy the same.
        self.assertEqual(digest(self.guarded[0]), self.before)
        self.assertEqual(digest(self.guarded[1]), self.before)
        with open(os.path.join(self.out, "grades.csv")) as data:
            rows = {row["submission"]: row for row in csv.DictReader(data)}
        self.assertEqual(set(rows), {"nothing", "queue-only", "all", "weights", "hang", "crash",
                                     "broken", "garbled", "macros"}
                         | ({"attack", "steal"} if SANDBOXED else set()))
        self.assertIn("Not in the hand-in, so graded as the handout's stub: thread/Activity.cc",
                      self.results("queue-only")["output"])
        self.assertIn("change macros that the tests of host_scheduler_test are written in, so "
                      "that a test might check nothing: TEST", self.results("macros")["output"])
        self.assertEqual((rows["queue-only"]["total"], rows["queue-only"]["queue"],
                          rows["queue-only"]["activities"]), ("%g" % topics["queue"],
                                                              "%g" % topics["queue"], "0"))

    def test_every_submission_has_the_same_cases_with_status_and_visibility(self):
        names = None
        for name in ("nothing", "all", "hang", "crash", "broken", "weights"):
            with self.subTest(submission=name):
                tests = self.results(name)["tests"]
                if names is None:
                    names = [test["name"] for test in tests]
                self.assertEqual([test["name"] for test in tests], names)
                for test in tests:
                    self.assertEqual(test["status"], "passed" if test["score"] == test[
                        "max_score"] else "failed")
                    self.assertEqual(test["visibility"], "after_due_date"
                                     if "grading_private_test" in test["name"] else "visible")
        self.assertTrue(any("HeldOutQueueTest" in name for name in names))

    def test_nothing_a_student_sees_quotes_a_private_test(self):
        for name in os.listdir(self.out):
            if not os.path.isdir(os.path.join(self.out, name)):
                continue
            with self.subTest(submission=name):
                results = self.results(name)
                shown = results.get("output", "") + "".join(
                    test["output"] for test in results["tests"] if test["visibility"] == "visible")
                # No diagnostic at a line of it, which may quote the line.
                self.assertNotRegex(shown, r"HeldOutQueueTest\.cc:\d+")

    def test_a_hang_and_a_crash_fail_their_cases_by_name_in_bounded_time(self):
        hang = self.results("hang")
        hung = [test["name"] for test in hang["tests"] if "hung: still running" in test["output"]]
        self.assertTrue(hung)
        self.assertTrue(all(test["status"] == "failed" for test in hang["tests"]
                            if test["name"] in hung))
        crash = self.results("crash")
        # The signal, or in the Debug build the sanitizers' report of the null write.
        crashed = [test for test in crash["tests"]
                   if "SIGSEGV" in test["output"] or "store to null pointer" in test["output"]]
        self.assertTrue(crashed)
        self.assertTrue(all(test["score"] == 0 for test in crashed))
        self.assertTrue(any(test["status"] == "passed" for test in crash["tests"]))
        # The whole batch: each hung case costs its bound, the rest seconds.
        self.assertLess(self.elapsed, 240)

    def test_a_compile_error_scores_zero_with_the_compilers_errors_whatever_its_build_folder(self):
        broken = self.results("broken")
        self.assertEqual(broken["score"], 0)
        self.assertIn("error", broken["output"])
        # The compiler's diagnostics at the student's paths, without the build's commands.
        self.assertIn("thread/Queue.h:", broken["output"])
        self.assertNotIn("-Werror", broken["output"])
        self.assertNotIn(os.path.join(BUILD, "grading"), broken["output"])
        self.assertTrue(all("not built" in test["output"] for test in broken["tests"]))
        with open(os.path.join(self.out, "broken", "results.xml")) as junit:
            self.assertIn('failures="%d"' % len(broken["tests"]), junit.read())

    def test_isolated_a_fault_of_the_queue_costs_the_queue_alone(self):
        together = self.by_topic(self.results("crash"))
        isolated = self.by_topic(self.isolated["crash"])
        self.assertLess(together["activities"][0], together["activities"][1])
        self.assertEqual(isolated["activities"][0], isolated["activities"][1])
        self.assertEqual(isolated["queue"], together["queue"])


class Archives(unittest.TestCase):
    def test_an_archive_beyond_its_bounds_is_refused_before_it_is_read_through(self):
        folder = tempfile.mkdtemp(prefix="grading-archive-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        files = {"HANDIN": "queue\n", "padding": "x" * 2000, QUEUE: solution(QUEUE)}
        with tarfile.open(os.path.join(folder, "large.tar.gz"), "w:gz") as archive:
            for path, text in files.items():
                member = tarfile.TarInfo(path)
                member.size = len(text)
                archive.addfile(member, io.BytesIO(text.encode()))
        with zipfile.ZipFile(os.path.join(folder, "many.zip"), "w") as archive:
            for path, text in files.items():
                archive.writestr(path, text)
        for name, bound, value in [("large.tar.gz", "UNPACKED", 3000),
                                   ("many.zip", "MEMBERS", 2)]:
            with self.subTest(archive=name):
                path = os.path.join(folder, name)
                self.assertIn(QUEUE, Submission(path, [QUEUE]).read([QUEUE]))
                with mock.patch.object(submission, bound, value):
                    with self.assertRaisesRegex(TopicError, "more than"):
                        Submission(path, [QUEUE])


class Macros(unittest.TestCase):
    def test_macros_taken_back_or_redefined_count_but_include_guards_and_the_students_own(self):
        gtest = {"TEST": " GTEST_TEST(a, b)", "GTEST_H_": "", "MINE": " 1"}
        for submission, taken, added in [
                (dict(gtest), [], []),
                (dict(gtest, TEST=" skipped(a, b)"), ["TEST"], []),
                ({"GTEST_H_": "", "MINE": " 1"}, ["TEST"], []),
                # A header of the stub's that the body no longer includes, and one of its own.
                (dict(gtest, OTHER_H=""), [], []),
                ({"TEST": " GTEST_TEST(a, b)", "MINE": " 2", "HELPER": " 3"}, [], ["HELPER"])]:
            with self.subTest(submission=submission):
                self.assertEqual(testmacros.changed(gtest, submission, {"MINE"}),
                                 (taken, added))
        self.assertEqual(testmacros.changed(dict(gtest, PLATFORM_NOTWRITTENYET_H=""), gtest,
                                            set()), ([], []))


class Shares(unittest.TestCase):
    def test_a_parts_points_are_shared_in_hundredths_that_add_up_exactly(self):
        for points, count in [(12, 7), (8, 3), (43.75, 9), (0.01, 4), (10, 1)]:
            with self.subTest(points=points, count=count):
                cents = shares(points, count)
                self.assertEqual(sum(cents), round(points * 100))
                self.assertLessEqual(max(cents) - min(cents), 1)


class Weights(unittest.TestCase):
    def test_private_lines_add_hidden_parts_and_files_lines_name_the_students_files(self):
        root = tempfile.mkdtemp(prefix="grading-weights-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        os.makedirs(os.path.join(root, PRIVATE))
        with open(os.path.join(root, "tests", "grading", "topics.txt"), "w") as weights:
            weights.write("queue 8 - t:Queue.* visibility=after_published\n"
                          "keyboard 10 queue t:Key.*\nfiles keyboard examples/Gate.cc\n")
        with open(os.path.join(root, PRIVATE, "topics.txt"), "w") as weights:
            weights.write("queue 4 - p:Held.*\nkeyboard 2.5 - p:Key.* visibility=visible\n")
        queue, keyboard = read_grading_weights(root)
        self.assertEqual((queue.points, keyboard.points), (12, 12.5))
        self.assertEqual([(part.tests, part.visibility) for part in queue.parts],
                         [(["t:Queue.*"], "after_published"), (["p:Held.*"], "hidden")])
        self.assertEqual(keyboard.parts[1].visibility, "visible")
        self.assertEqual(keyboard.files, ["examples/Gate.cc"])
        with open(os.path.join(root, PRIVATE, "topics.txt"), "w") as weights:
            weights.write("queue 4 - p:Held.* visibility=later\n")
        with self.assertRaisesRegex(TopicError, "topics.txt:1: visibility later is none of"):
            read_grading_weights(root)


class OwnTree(unittest.TestCase):
    def test_a_test_that_skipped_itself_is_skipped_in_the_results_not_failed(self):
        folder = tempfile.mkdtemp(prefix="grading-junit-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        junit = os.path.join(folder, "ctest.xml")
        with open(junit, "w") as data:
            # As CTest writes it for a SKIP_RETURN_CODE, a failure and a pass.
            data.write('<testsuite><testcase name="handouts" status="notrun">'
                       '<skipped message="SKIP_RETURN_CODE=77"/><system-out>a handout'
                       '</system-out></testcase><testcase name="broken" status="fail">'
                       '<failure message=""/><system-out/></testcase>'
                       '<testcase name="fine" status="run"><system-out/></testcase>'
                       '</testsuite>')
        found = read_ctest_junit(junit)
        self.assertEqual({name: status for name, (status, _) in found.items()},
                         {"handouts": "skipped", "broken": "failed", "fine": "passed"})
        ungraded = [results.Case("", name, status, output)
                    for name, (status, output) in sorted(found.items())]
        written = results.write(folder, [], ungraded, 1.0)
        self.assertEqual([test["status"] for test in written["tests"]],
                         ["failed", "passed", "passed"])
        with open(os.path.join(folder, "results.xml")) as xml:
            text = xml.read()
        self.assertIn('failures="1"', text)
        self.assertIn('skipped="1"', text)


class NoSandbox(unittest.TestCase):
    def test_without_bubblewrap_grading_refuses_unless_allowed_and_then_says_so(self):
        with mock.patch.object(sandbox.shutil, "which", return_value=None):
            with self.assertRaisesRegex(TopicError, "no sandbox.*bubblewrap"):
                sandbox.require(False)
            with mock.patch("builtins.print") as shown:
                self.assertFalse(sandbox.require(True))
            self.assertIn("WITHOUT a sandbox", shown.call_args[0][0])


if __name__ == "__main__":
    if os.path.exists(os.path.join(ROOT, "HANDOUT")):
        print("skipped: this tree is a handout, without the solution to grade against")
        raise SystemExit(77)
    unittest.main(verbosity=2)
