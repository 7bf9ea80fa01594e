"""A course's handouts (tools/topics.py, docs/teaching.md): the markers and the stubs on small
sources, a handout's tree, a stub in the kernel, no handout that shows a body it removes
elsewhere in its tree, and the handout of every topic built with the host tests: the solution
passes them all, and each handout fails its topic's tests, at most those of the topics that
build on it besides, each saying "not written yet".

The host tests of the solution and of the handouts are built in one folder of their own
(BUILD_DIR/handout-check), where each handout recompiles only the units it changes. The check
is taken again only when the sources it reads changed since it last passed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from course import TopicError
from course.check import SKIPPED, CheckFolder, check
from course.handouts import make_handout
from course.leaks import every_topic
from course.markers import marked_bodies, markers, without
from course.trees import HANDOUT_NOTE
from harness import Machine

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
IMAGE = os.environ.get("KERNEL_IMAGE", os.path.join(BUILD, "kernel"))
# Five million bytes through the channel: seconds per handout, and no stub's test.
SKIPPED_CASES = ["OutputRobustnessTest.*"]

SOURCE = """#include "device/CgaScreen.h"

namespace
{

// topic screen
int helper()
{
    return 1;
}
// end of topic screen

} // namespace

int CgaScreen::column(int position, const CgaAttr& attr, int)
{
    // topic screen
    return position % helper();
    // end of topic screen
}

void CgaScreen::other()
{
    // topic cursor
    setCursor(0, 0);
    // end of topic cursor
}
"""


class Markers(unittest.TestCase):
    def test_a_handout_stubs_the_bodies_and_drops_the_helpers_of_its_topics_only(self):
        text = without(SOURCE, {"screen"})
        self.assertNotIn("helper", text)
        self.assertIn('    (void)position;\n    (void)attr;\n    notWrittenYet("screen");\n}', text)
        self.assertIn("    // topic cursor\n    setCursor(0, 0);\n", text)
        self.assertEqual(text.count('#include "platform/boot/notWrittenYet.h"'), 1)
        self.assertIsNone(without(SOURCE, {"queue"}))

    def test_markers_that_do_not_pair_are_named_with_their_line(self):
        cases = [
            ("    // topic screen\n", "topic screen has no end"),
            ("    // end of topic screen\n", "end of topic screen without its beginning"),
            ("    // topic screen\n    // topic cursor\n", "topic cursor begins inside topic screen"),
            ("    // topic screen\n    // end of topic cursor\n",
             "end of topic cursor without its beginning"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(TopicError, "^a.cc:\\d+: " + message):
                    marked_bodies("a.cc", text)


class Handout(unittest.TestCase):
    def test_a_handout_lacks_its_topics_and_keeps_everything_else(self):
        folder = tempfile.mkdtemp(prefix="handout-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        out = os.path.join(folder, "student")
        make_handout(ROOT, ["cursor", "conversions", "queue"], out)
        marked = markers(out)
        left = {topic for bodies in marked.values() for topic, _, _ in bodies}
        self.assertFalse(left & {"cursor", "conversions", "queue"}, left)
        self.assertIn("screen", left)
        # The cursor's bodies share their unit with the screen's, which stay.
        self.assertEqual({topic for topic, _, _ in marked[os.path.join("device", "CgaScreen.cc")]},
                         {"screen"})
        with open(os.path.join(out, "thread", "Queue.h")) as queue:
            self.assertIn('notWrittenYet("queue");', queue.read())
        with open(os.path.join(out, "README.md")) as readme:
            text = readme.read()
        for command in ("make run", "make test"):
            self.assertIn("    %s " % command, text)
        self.assertFalse(os.path.exists(os.path.join(out, "build")))
        listed = subprocess.run([sys.executable, os.path.join(out, "tools", "topics.py"), "list"],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual([line.split()[0] for line in listed.splitlines()[1:]],
                         ["cursor", "conversions", "queue"])
        with self.assertRaisesRegex(TopicError, "no such topic: cursive"):
            make_handout(ROOT, ["cursive"], os.path.join(folder, "other"))


class CheckFolderClock(unittest.TestCase):
    def test_a_state_written_right_after_a_build_is_newer_than_what_the_build_made(self):
        # The build tool keeps an object that is not older than its source: a state of the
        # tree written within the clock's tick of the last build's end would keep its objects.
        folder = tempfile.mkdtemp(prefix="check-folder-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        root = os.path.join(folder, "tree")
        os.makedirs(root)
        check_folder = CheckFolder(os.path.join(folder, "build"))
        os.makedirs(check_folder.work)
        for state in range(3):
            with open(os.path.join(root, "unit.cc"), "w") as unit:
                unit.write("int state = %d;\n" % state)
            # A clock whose tick is coarse: the build's end is stamped with a time that the
            # next writes share, or that a fine clock reaches only later.
            with open(check_folder.built, "w"):
                pass
            later = time.time_ns() + 30 * 1000 * 1000
            os.utime(check_folder.built, ns=(later, later))
            written = check_folder.write(root, ["unit.cc"], {})
            self.assertEqual(written, [os.path.join(check_folder.source, "unit.cc")])
            self.assertGreater(os.stat(written[0]).st_mtime_ns,
                               os.stat(check_folder.built).st_mtime_ns)


class StubInTheKernel(unittest.TestCase):
    def test_a_stub_halts_on_the_blue_screen_with_its_topic(self):
        # As a handout's main would reach it: called at main with the topic's name.
        with Machine(IMAGE, name="not-written-yet", timeout=60) as machine:
            machine.run_to("main")
            esp = machine.registers()["esp"]
            machine.write(esp - 64, b"queue\0")
            machine.write(esp - 72, (0).to_bytes(4, "little") + (esp - 64).to_bytes(4, "little"))
            machine.set_register("esp", esp - 72)
            machine.set_register("eip", machine.address("notWrittenYet"))
            machine.wait_halted()
            self.assertIn("not written yet: queue\n", machine.debug_output())
            self.assertEqual(machine.screen().lines()[0], "Error : not written yet: queue")


class EveryTopic(unittest.TestCase):
    def test_no_handout_shows_a_body_it_removes(self):
        # In the docs, the benchmarks, the platform's own code: three lines of a body in a row.
        leaks = every_topic(ROOT)
        self.assertEqual(leaks, [], "\n".join(str(leak) for leak in leaks))

    def test_each_handout_fails_its_topics_tests_and_the_solution_none(self):
        problems = check(ROOT, BUILD, SKIPPED_CASES)
        self.assertEqual(problems, [], "\n\n".join(problems))


if __name__ == "__main__":
    if os.path.exists(os.path.join(ROOT, HANDOUT_NOTE)):
        print("skipped: this tree is a handout, without the solution to make handouts of")
        raise SystemExit(SKIPPED)
    unittest.main(verbosity=2)
