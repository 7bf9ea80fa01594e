"""What a handout holds and what it gives the student (tools/topics.py, docs/teaching.md): only
the files git tracks, never the teacher's own, no build folder and no earlier handout; no
removed body anywhere else in its tree; an assignment page that names the files and functions
to write; make topics, make test TOPICS= and make handin as the student runs them.
"""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zlib
from contextlib import redirect_stdout

from course import TopicError
from course.handouts import make_handout, read_note
from course.assignment import answers_without_questions, enclosing_function
from course.handouttests import run_all
from course.leaks import find_leaks
from course.topictests import run_topic_tests
from course.trees import HANDOUT_NOTE

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
# CTest counts this exit status as a skipped test.
SKIPPED = 77

QUEUE = """class Queue
{
public:
    void enqueue(Schedulable* element)
    {
        // topic queue
        element->link = nullptr;
        last->link = element;
        last = element;
        // end of topic queue
    }
};
"""
# A teacher's checkout: what git tracks, and what lies beside it.
TRACKED = {
    "README.md": "# The kernel\n\n    make run\n    make test\n",
    "tests/grading/topics.txt": "queue 8 - host_scheduler_test:QueueTest.*\n",
    "thread/Queue.h": QUEUE,
    "tests/grading/private/HiddenQueueTest.cc": "// the teacher's hidden cases\n",
    "tests/grading/assignment/queue.md": "Chain the elements through their own link.\n",
    "tests/grading/handout-extra.txt": "# the setup notes, kept out of git\ndocs/local-*.md\n",
    # An earlier handout made inside the checkout, and added to git by mistake.
    "week1/HANDOUT": "topic queue\n",
    "week1/thread/Queue.h": QUEUE,
}
UNTRACKED = {
    "solutions-notes.txt": "tail points at the link to fill\n",
    "tests/grading/private/LaterTest.cc": "// more hidden cases\n",
    "out/thread/Queue.h": QUEUE,  # a build folder of another name
    "out/CMakeCache.txt": "",
    "build-old/CMakeCache.txt": "",
    "docs/local-setup.md": "Listed in handout-extra.txt.\n",
}


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb" if isinstance(text, bytes) else "w") as out:
            out.write(text)


def tree(root):
    return sorted(os.path.relpath(os.path.join(directory, name), root)
                  for directory, _, names in os.walk(root) for name in names)


class HandoutHoldsNoSolution(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="handout-tree-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.root = os.path.join(self.folder, "solution")
        write_tree(self.root, TRACKED)
        git = ["git", "-C", self.root, "-c", "user.name=t", "-c", "user.email=t@t"]
        # A link that git tracks to the teacher's file outside the checkout, and one inside,
        # by the checkout's own path.
        with open(os.path.join(self.folder, "grades.csv"), "w") as outside:
            outside.write("alice,92\n")
        os.symlink(os.path.join(self.folder, "grades.csv"), os.path.join(self.root, "grades.csv"))
        os.makedirs(os.path.join(self.root, "docs"))
        os.symlink(os.path.join(self.root, "thread", "Queue.h"),
                   os.path.join(self.root, "docs", "Queue.h"))
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-qm", "solution"], check=True)
        write_tree(self.root, UNTRACKED)

    def test_only_tracked_files_and_the_listed_extras_reach_a_handout(self):
        # Made inside the checkout, as the handout before it was.
        out = os.path.join(self.root, "week2")
        _, _, left_out = make_handout(self.root, ["queue"], out)
        self.assertEqual(tree(out), [".handout-files", "ASSIGNMENT.md", "HANDOUT", "README.md",
                                     "docs/Queue.h",
                                     "docs/local-setup.md", "tests/grading/topics.txt",
                                     "thread/Queue.h"])
        # The link inside the tree stays a link, to the stub in the handout; the one outside
        # is named.
        self.assertEqual(os.readlink(os.path.join(out, "docs", "Queue.h")),
                         os.path.join("..", "thread", "Queue.h"))
        self.assertEqual(left_out, ["grades.csv", "solutions-notes.txt"])
        # The next handout leaves that one out too, and does not ask to track it.
        later = os.path.join(self.root, "week3")
        _, _, left_out = make_handout(self.root, ["queue"], later)
        self.assertEqual(tree(later), tree(out))
        self.assertEqual(left_out, ["grades.csv", "solutions-notes.txt"])
        with open(os.path.join(out, "ASSIGNMENT.md")) as page:
            self.assertIn("Chain the elements through their own link.", page.read())

    def test_answers_are_asked_for_by_the_teachers_questions_or_the_teacher_is_told(self):
        out = os.path.join(self.folder, "with-questions")
        make_handout(self.root, ["queue"], out, answers=True)
        with open(os.path.join(out, "ASSIGNMENT.md")) as page:
            text = page.read()
        self.assertIn("answers to the questions above in `ANSWERS.md`", text)
        self.assertEqual(answers_without_questions(self.root, ["queue"]), [])
        os.remove(os.path.join(self.root, "tests", "grading", "assignment", "queue.md"))
        out = os.path.join(self.folder, "without")
        make_handout(self.root, ["queue"], out, answers=True)
        with open(os.path.join(out, "ASSIGNMENT.md")) as page:
            text = page.read()
        self.assertNotIn("questions above", text)
        self.assertIn("`ANSWERS.md`", text)
        self.assertEqual(answers_without_questions(self.root, ["queue"]), ["queue"])
        # Without answers, the page does not mention them.
        out = os.path.join(self.folder, "no-answers")
        make_handout(self.root, ["queue"], out)
        with open(os.path.join(out, "ASSIGNMENT.md")) as page:
            self.assertNotIn("ANSWERS.md", page.read())

    def test_a_handout_that_would_show_a_removed_body_is_not_written(self):
        # The body quoted in a document, with an indentation of its own.
        write_tree(self.root, {"docs/queue.md": "The queue:\n\n        element->link = nullptr;\n"
                                                "  last->link = element;\n last = element;\n"})
        subprocess.run(["git", "-C", self.root, "add", "docs/queue.md"], check=True)
        out = os.path.join(self.folder, "student")
        with self.assertRaisesRegex(TopicError, r"docs/queue.md:3 shows the body of topic queue "
                                                r"\(thread/Queue.h\)"):
            make_handout(self.root, ["queue"], out)
        self.assertFalse(os.path.exists(out))
        _, leaks, _ = make_handout(self.root, ["queue"], out, allow_leaks=True)
        self.assertEqual([(leak.path, leak.line) for leak in leaks], [("docs/queue.md", 3)])


def png_with_text(text):
    """A PNG of one pixel whose text chunk holds text, as an image tool may keep a note."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
            + chunk(b"tEXt", b"Comment\0" + text.encode()) + chunk(b"IEND", b""))


LINES = "element->link = nullptr;\nlast->link = element;\nlast = element;\n"


class Leaks(unittest.TestCase):
    def test_three_lines_of_a_removed_body_in_a_row_are_a_leak_wherever_they_stand(self):
        cases = [
            ("quoted in a document, indented by four", "bench/Floor.h",
             "    element->link = nullptr;\n    last->link = element;\n    last = element;\n", 1),
            ("with other spacing, a brace and a blank line between", "bench/Floor.h",
             "element->link=nullptr;\n{\n\nlast -> link = element;\n}\nlast = element;\n", 1),
            ("two lines in a row only", "bench/Floor.h",
             "element->link = nullptr;\nlast->link = element;\n", 0),
            ("one line of three changed", "bench/Floor.h",
             "element->link = nullptr;\nlast->link = element;\nlast = nullptr;\n", 0),
            ("the same lines apart", "bench/Floor.h",
             "element->link = nullptr;\nlast->link = element;\nint n;\nlast = element;\n", 0),
            ("commented out", "bench/Floor.h",
             "// element->link = nullptr;\n//last->link = element;\n  //  last = element;\n", 1),
            ("in a block comment", "bench/Floor.h",
             "/*\n * element->link = nullptr;\n * last->link = element;\n * last = element; */\n",
             1),
            ("in a patch", "docs/queue.patch",
             "".join("+        " + line + "\n" for line in LINES.splitlines()), 1),
            ("with the variables renamed", "bench/Floor.h",
             "node->link = nullptr;\nlast->link = node;\nlast = node;\n", 1),
            ("the same shape through other members", "bench/Floor.h",
             "node->next = nullptr;\nfirst->next = node;\nfirst = node;\n", 0),
            ("in a JSON string", "web/lesson.json", json.dumps({"code": LINES}), 1),
            ("in an SVG's texts, escaped", "docs/queue.svg",
             "<svg>" + "".join('<text y="%d">%s</text>' % (row, line.replace(">", "&gt;"))
                               for row, line in enumerate(LINES.splitlines())) + "</svg>\n", 1),
            ("in a web page", "web/queue.html",
             "<pre><code>" + LINES.replace(">", "&gt;") + "</code></pre>\n", 1),
            ("in a PNG's text chunk", "docs/queue.png", png_with_text(LINES), 1),
        ]
        folder = tempfile.mkdtemp(prefix="leaks-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        write_tree(folder, {"thread/Queue.h": QUEUE})
        contents = {"thread/Queue.h": "stubbed\n"}
        for what, path, text, expected in cases:
            with self.subTest(what):
                write_tree(folder, {path: text})
                leaks = find_leaks(folder, [path, "thread/Queue.h"], contents, {"queue"})
                self.assertEqual(len(leaks), expected, [str(leak) for leak in leaks])
                os.remove(os.path.join(folder, path))


class StudentSide(unittest.TestCase):
    def test_a_handout_names_what_to_write_lists_its_topics_and_hands_in_the_right_files(self):
        folder = tempfile.mkdtemp(prefix="student-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        out = os.path.join(folder, "week2")
        make_handout(ROOT, ["queue", "cursor"], out, answers=True)
        with open(os.path.join(out, "ASSIGNMENT.md")) as page:
            text = page.read()
        for expected in ["## cursor (3 points)", "## queue (8 points)",
                         "- `device/CgaScreen.cc`: "
                         "`void CgaScreen::setCursor(int column, int row)`",
                         "- `thread/Queue.h`: `Schedulable* dequeue()` in class `Queue`",
                         "- `thread/Queue.h`: `void remove(Schedulable* element)` in class `Queue`",
                         "`host_scheduler_test:QueueTest.*`", "    make test TOPICS=queue",
                         '    make test TOPICS="cursor queue"', "ANSWERS.md", "make handin"]:
            self.assertIn(expected, text)
        with open(os.path.join(out, "README.md")) as readme:
            self.assertTrue(readme.read().startswith("> **This is a handout.**"))

        def topics_listed():
            return subprocess.run([sys.executable, os.path.join(out, "tools", "topics.py"),
                                   "list"], capture_output=True, text=True, check=True).stdout

        listed = topics_listed()
        self.assertIn("yours to write", listed)
        self.assertRegex(listed, r"\ncursor +still a stub in device/CgaScreen.cc\n"
                                 r"queue +still a stub in thread/Queue.h\n")
        # The student writes the bodies (the solution's) and the answers, and hands in.
        note = read_note(out)
        self.assertEqual(note.files, ["device/CgaScreen.cc", "thread/Queue.h"])
        for path in note.files:
            shutil.copy(os.path.join(ROOT, path), os.path.join(out, path))
        self.assertRegex(topics_listed(), r"\ncursor +written")
        # A helper file of the student's own and an edit outside the topics' files are not
        # handed in: the student is told so, by name.
        write_tree(out, {"thread/QueueHelpers.h": "// mine\n", "build-mine/CMakeCache.txt": "",
                         "thread/Queue.h~": "// the editor's\n"})
        with open(os.path.join(out, "device", "CgaScreen.h"), "a") as edited:
            edited.write("// mine too\n")
        archive = os.path.join(folder, "mine.tar.gz")
        said = subprocess.run([sys.executable, os.path.join(out, "tools", "topics.py"),
                               "handin", "--out", archive], capture_output=True, text=True,
                              check=True).stdout
        self.assertIn("Handed in: %s" % archive, said)
        self.assertNotIn("Still a stub", said)
        self.assertRegex(said, r"Not handed in, so graded without them[^\n]*\n"
                               r"  thread/QueueHelpers.h +a file of your own\n"
                               r"  device/CgaScreen.h +changed[^\n]*$")
        with tarfile.open(archive) as handed_in:
            self.assertEqual(sorted(handed_in.getnames()),
                             ["ANSWERS.md", "HANDIN", "device/CgaScreen.cc", "thread/Queue.h"])
            self.assertEqual(handed_in.extractfile("HANDIN").read(), b"cursor\nqueue\n")
            with open(os.path.join(ROOT, "thread", "Queue.h"), "rb") as solution:
                self.assertEqual(handed_in.extractfile("thread/Queue.h").read(), solution.read())

    def test_the_page_names_the_function_that_holds_a_body_after_a_closed_block(self):
        cases = [
            ("void Activity::exit()\n{\n    if (done()) {\n        stop();\n    }\n",
             "`void Activity::exit()`"),
            ("class Queue\n{\npublic:\n    Schedulable* dequeue()\n    {\n",
             "`Schedulable* dequeue()` in class `Queue`"),
            ("int f(int a)\n{\n    for (;;) {\n        if (a) { a--; }\n",
             "`int f(int a)`"),
        ]
        for before, expected in cases:
            with self.subTest(expected):
                self.assertEqual(enclosing_function(before), expected)

    def test_make_test_in_a_handout_counts_the_stubs_and_shows_each_other_failure(self):
        folder = tempfile.mkdtemp(prefix="handout-tests-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        # A long output before the line that tells, as a crash report or a screen's diff has.
        crash = "print(*('line %d of a report' % row for row in range(500)), sep=chr(10)); "
        tests = [("host_pic_test", "print('ok')"),
                 ("faults_crash_reports", crash + "print('halt: not written yet: queue'); exit(1)"),
                 ("web_kernel", crash + "print('not written yet: queue'); exit(1)"),
                 ("interrupts_vectors", "print('not written yet: conversions'); exit(1)"),
                 # A console that was cut short.
                 ("examples_sleep", "print('not written yet: qu'); exit(1)"),
                 ("tools_bochs", "print('not written yet: '); exit(1)"),
                 ("host_scheduler_test", crash + "print('QueueTest.Remove: expected 2, got 3'); "
                                                 "exit(1)"),
                 ("tools_handouts", "exit(77)")]
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as ctest:
            for name, code in tests:
                ctest.write('add_test(%s "%s" "-c" "%s")\n' % (name, sys.executable, code))
            ctest.write("set_tests_properties(tools_handouts PROPERTIES SKIP_RETURN_CODE 77)\n")
        said = io.StringIO()
        with redirect_stdout(said):
            self.assertFalse(run_all(folder, 2, ["conversions", "queue"]))
        text = said.getvalue()
        self.assertIn("\n1 of 7 tests pass.\n", text)
        self.assertRegex(text, r"\n  \(name cut short\) +1: tools_bochs\n"
                               r"  conversions +1: interrupts_vectors\n"
                               r"  queue +3: examples_sleep faults_crash_reports web_kernel\n")
        self.assertIn("\nhost_scheduler_test failed; the end of its output", text)
        self.assertIn("\n    QueueTest.Remove: expected 2, got 3\n", text)
        self.assertNotIn("line 100 of", text)
        self.assertIn("line 499 of", text)
        self.assertLess(len(text.splitlines()), 50)
        self.assertTrue(text.endswith('make test TOPICS="conversions queue"\n'))

    def test_make_test_topics_runs_only_the_cases_of_those_topics(self):
        said = io.StringIO()
        with redirect_stdout(said):
            passed = run_topic_tests(ROOT, BUILD, ["queue"], build_first=False)
        self.assertTrue(passed, said.getvalue())
        self.assertRegex(said.getvalue(), r"\nqueue +(\d+) of \1 cases pass\n")
        with open(os.path.join(BUILD, "topic-tests", "host_scheduler_test.json")) as report:
            ran = {suite["name"] for suite in json.load(report)["testsuites"]}
        self.assertEqual(ran, {"QueueTest"})


if __name__ == "__main__":
    if os.path.exists(os.path.join(ROOT, HANDOUT_NOTE)):
        print("skipped: this tree is a handout, without the solution to make handouts of")
        raise SystemExit(SKIPPED)
    unittest.main(verbosity=2)
