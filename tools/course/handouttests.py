"""make test in a handout: every test, as in the solution, told in a few lines. CTest shows a
line per test; where a test fails, its output is not shown whole: a stub that a test reached
makes every test of the kernel that runs it fail with a long report (a screen that differs, a
crash report), the same for each. Instead the failures are counted by the stub they stopped at
("not written yet: queue"), and the output of a test that failed for another reason is shown,
its last lines: that one says what the student's code did wrong.
"""

import os
import re
import subprocess
import textwrap
import xml.etree.ElementTree as ElementTree

# A stub's line, whose topic a slow console may cut short ("not written yet: qu").
STUB = re.compile(r"not written yet:? ?([a-z-]*)")
UNNAMED = "(name cut short)"
# The lines of a failure's output shown: its end says what failed (unittest's traceback,
# GoogleTest's list of failed cases, CTest's reason).
SHOWN = 30
REPORT = "handout-tests.xml"


def results(report):
    """[(test, status, output)] of CTest's JUnit report: status "run", "fail" or "notrun"."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        found.append((case.get("name"), case.get("status"), output))
    return found


def stub_topic(said, topics):
    """The topic a stub's line names: the one of topics it names, or begins to name."""
    if said in topics:
        return said
    begun = [topic for topic in topics if said and topic.startswith(said)]
    return begun[0] if len(begun) == 1 else (said if said and not topics else UNNAMED)


def summary(cases, topics):
    """The lines that tell a handout's test run: what passed, what stopped at which stub, the
    end of each other failure's output, and the command that runs the topics' own tests."""
    failed = [(name, output) for name, status, output in cases if status == "fail"]
    ran = sum(1 for _, status, _ in cases if status != "notrun")
    at_stub, other = {}, []
    for name, output in failed:
        stub = STUB.search(output)
        if stub:
            at_stub.setdefault(stub_topic(stub.group(1), topics or []), []).append(name)
        else:
            other.append((name, output))
    lines = ["", "%d of %d tests pass." % (ran - len(failed), ran)]
    if at_stub:
        lines.append("Stopped at a stub (\"not written yet: <topic>\"), and pass once it is "
                     "written:")
        for topic, names in sorted(at_stub.items()):
            lines += textwrap.wrap("%-22s %2d: %s" % (topic, len(names), " ".join(sorted(names))),
                                   width=100, initial_indent="  ", subsequent_indent=" " * 29)
    for name, output in other:
        shown = output.rstrip("\n").splitlines()[-SHOWN:]
        lines += ["", "%s failed; the end of its output (all of it: cd build && ctest "
                      "--output-on-failure -R '^%s$'):" % (name, name)]
        lines += ["    " + line for line in shown]
    if topics:
        lines += ["", "Your topics' own tests, in seconds: make test TOPICS=%s"
                  % (topics[0] if len(topics) == 1 else '"%s"' % " ".join(topics))]
    return lines


def run_all(build, jobs, topics):
    """Runs every test of the build; prints the summary. Returns whether all passed."""
    report = os.path.join(os.path.abspath(build), REPORT)
    if os.path.exists(report):
        os.remove(report)
    ran = subprocess.run(["ctest", "-j", str(jobs), "--output-junit", report], cwd=build)
    if not os.path.exists(report):
        return False
    print("\n".join(summary(results(report), topics)))
    return ran.returncode == 0
