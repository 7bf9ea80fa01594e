"""Points by topic: of this tree's own build (make grade), or of students' submissions graded
in the grading tree against this checkout's tests and weights (make grade SUBMISSION=...).
Every graded case runs on its own under a bound of time; the results are written anew.
"""

import concurrent.futures
import os
import subprocess
import time
import xml.etree.ElementTree as ElementTree

from course import TopicError, results, sandbox
from course.gradingtree import (GradingTree, first_errors, grading_files, macros_message,
                                not_built_message, remove)
from course.hosttests import HostTests, run_case, split_test
from course.markers import markers
from course.submission import ANSWERS, Submission, is_submission, name_of
from course.testmacros import own_macros
from course.trees import handout_contents
from course.weights import read_grading_weights, read_weights

WRITTEN = ("results.json", "results.xml", "grade.log", ANSWERS)


class Options:
    def __init__(self, jobs=2, case_timeout=10.0, isolated=False, topics=None,
                 unsandboxed=False):
        self.jobs = jobs
        self.case_timeout = case_timeout
        self.isolated = isolated
        self.topics = topics
        self.unsandboxed = unsandboxed


def grade(root, build, options):
    """Runs the build's tests (as make test does) and grades the weighed host cases one by one;
    writes build/grade/. Returns the results."""
    started = time.time()
    out = os.path.join(os.path.abspath(build), "grade")
    os.makedirs(out, exist_ok=True)
    for name in WRITTEN + ("ctest.xml",):
        remove(os.path.join(out, name))
    junit = os.path.join(out, "ctest.xml")
    subprocess.run(["ctest", "-j", str(options.jobs), "--output-junit", junit], cwd=build)
    ctest_results = read_ctest_junit(junit)
    topics = read_weights(root)
    tests = HostTests(build)
    commands = tests.commands()
    jobs = []
    for topic in topics:
        for part in topic.parts:
            jobs.append((topic, part, _listed(tests, commands, part.tests, ctest_results)))
    cases, weighed = _run(jobs, commands, options, None, None, None)
    ungraded = [results.Case("", name, status, output)
                for name, (status, output) in sorted(ctest_results.items())
                if name not in weighed]
    written = results.write(out, cases, ungraded, time.time() - started)
    with open(os.path.join(out, "grade.log"), "w") as log:
        log.write(_log(cases))
    print()
    print(results.show_table(results.table(topics, cases)))
    print("Written: %s, %s" % (os.path.join(out, "results.json"), os.path.join(out, "results.xml")))
    return written


def read_ctest_junit(path):
    """{CTest name: (status, output)} of CTest's JUnit file: a test that skipped itself (its
    SKIP_RETURN_CODE) is "skipped", not failed."""
    found = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        output = "".join(element.text or "" for element in case.iter("system-out"))
        if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            status = "skipped"
        elif case.find("failure") is not None or case.get("status") not in ("run", "", None):
            status = "failed"
        else:
            status = "passed"
        found[case.get("name")] = (status, output)
    return found


def _listed(tests, commands, patterns, ctest_results):
    """[(test name, case or None)] of a part in the fixed order; a program that cannot list its
    cases stands for them as one failed entry."""
    listed = []
    for test in patterns:
        name, pattern = split_test(test)
        if pattern is None:
            listed.append((name, None))
            continue
        try:
            listed += [tuple(case.split(":", 1)) for case in sorted(tests.expand([test]))]
        except (TopicError, subprocess.SubprocessError) as error:
            if name in commands:
                listed.append((test, "unlisted: %s" % error))
            else:
                raise
    return listed


def _run(jobs, commands, options, wrap, owner, not_built, memory=None):
    """Runs every listed case: [results.Case] in the jobs' order, and the CTest names
    weighed. memory: the bound of a program's address space (of its path), if any."""
    work = []
    for topic, part, listed in jobs:
        for name, case in listed:
            work.append((topic, part, name, case))

    def one(item):
        topic, part, name, case = item
        shown = "%s:%s" % (name, case) if case else name
        if not_built and name in not_built:
            return shown, "failed", not_built[name]
        if case and case.startswith("unlisted: "):
            return name, "failed", case
        command = commands.get(name)
        if case is None:
            return (shown,) + _whole(command, options.case_timeout, wrap)
        return (shown,) + run_case(command, case, options.case_timeout, wrap, owner,
                                   memory(command[0]) if memory else None)

    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        outcomes = list(pool.map(one, work))
    cases = []
    index = 0
    for topic, part, listed in jobs:
        cases += results.part_cases(topic, part, outcomes[index:index + len(listed)])
        index += len(listed)
    return cases, {split_test(test)[0] for _, part, _ in jobs for test in part.tests}


def _whole(command, timeout, wrap):
    """A weighed CTest test without cases: passed where its command ends with status 0."""
    if not command:
        return "failed", "not in this build"
    try:
        done = subprocess.run((wrap or (lambda argv: argv))(command), capture_output=True,
                              text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return "failed", "hung: still running after %g s, ended by the grader" % timeout
    return ("passed" if done.returncode == 0 else "failed"), done.stdout + done.stderr


def _log(cases):
    return "".join("%-7s %s: %s\n%s\n" % (case.status, case.topic, case.name,
                                          case.output.rstrip() if case.status == "failed"
                                          else "") for case in cases)


def grade_submissions(root, build, path, out, options, batch):
    """Grades one submission into out, or (batch) every submission in the folder path into
    out/<name>/ with out/grades.csv. Returns [(name, results)]."""
    started = time.time()
    topics = read_grading_weights(root)
    sandboxed = sandbox.require(options.unsandboxed)
    files = grading_files(root)
    bodies = markers(root)
    for topic in topics:
        missing = [name for name in topic.files if name not in files]
        if missing:
            raise TopicError("the files of %s are not in this checkout: %s"
                             % (topic.name, " ".join(missing)))
    entries = [(name_of(path), path, out)] if not batch else [
        (name_of(entry), os.path.join(path, entry), os.path.join(out, name_of(entry)))
        for entry in sorted(os.listdir(path)) if is_submission(os.path.join(path, entry))]
    if batch and not entries:
        raise TopicError("%s holds no submission (folders or %s)" % (path, "archives"))
    tree = GradingTree(build, sandboxed, options.jobs)
    graded = []
    with tree.held():
        print("preparing the grading tree: %s" % tree.work, flush=True)
        tree.prepare(root, files)
        tests = tree.tests()
        commands = dict(tests.commands())
        listed = {}
        for topic in topics:
            for index, part in enumerate(topic.parts):
                for test in part.tests:
                    if split_test(test)[1] is None:
                        raise TopicError("%s is weighed as a whole CTest test: the grading tree "
                                         "runs host test cases only" % test)
                listed[(topic.name, index)] = [tuple(case.split(":", 1)) for case in
                                               sorted(tests.expand(part.tests))]
        needed = {name for cases in listed.values() for name, _ in cases}
        students = sorted({path for path in bodies} | {path for topic in topics
                                                        for path in topic.files})
        tree.note_macros(needed, own_macros(root, students))
        for name, source, target in entries:
            os.makedirs(target, exist_ok=True)
            for written in WRITTEN:
                remove(os.path.join(target, written))
            print("grading %s" % name, flush=True)
            graded.append((name, _grade_one(root, tree, files, bodies, topics, listed, commands,
                                            source, target, options, started)))
            started = time.time()
        tree.write(root, [path for path in files if os.path.exists(
            os.path.join(tree.source, path))], {})
    if batch:
        results.write_grades(os.path.join(out, "grades.csv"),
                             [(name, rows) for name, (_, rows) in graded], topics)
        print("Written: %s" % os.path.join(out, "grades.csv"))
    return [(name, written) for name, (written, _) in graded]


def _grade_one(root, tree, files, bodies, all_topics, listed, commands, source, out, options,
               started):
    log = []
    topics = [topic for topic in all_topics
              if not options.topics or topic.name in options.topics]
    try:
        submission = Submission(source, [path for path in bodies] + sum(
            (topic.files for topic in all_topics), []))
        names = options.topics or submission.topics() or [topic.name for topic in all_topics]
        unknown = [name for name in names if name not in [topic.name for topic in all_topics]]
        if unknown:
            log.append("not topics of this course, left out: %s" % " ".join(unknown))
        topics = [topic for topic in all_topics if topic.name in names]
        if not topics:
            raise TopicError("%s names no topic of this course" % source)
        wanted = {topic.name: sorted({path for path, found in bodies.items()
                                      if any(body[0] == topic.name for body in found)}
                                     | set(topic.files)) for topic in topics}
        handed = submission.read(sorted({path for paths in wanted.values() for path in paths}))
        answers = submission.read([ANSWERS])
    except (TopicError, OSError, EOFError) as error:
        # Every case of the topics asked for fails: the points are out of the same total.
        cases = [case for topic in topics for index, part in enumerate(topic.parts)
                 for case in results.part_cases(topic, part, [
                     ("%s:%s" % item, "failed", "the submission could not be read: %s" % error)
                     for item in listed[(topic.name, index)]])]
        with open(os.path.join(out, "grade.log"), "w") as data:
            data.write("%s\n" % error)
        written = results.write(out, cases, [], time.time() - started,
                                "The submission could not be read: %s" % error)
        print("  %s" % error)
        return written, results.table(topics, cases)
    states = [[topic] for topic in topics] if options.isolated else [topics]
    stubs = handout_contents(root, {topic.name for topic in topics})
    log.append("submission %s, topics %s%s" % (source, " ".join(topic.name for topic in topics),
                                               " (each alone)" if options.isolated else ""))
    log.append("taken from it: %s" % (" ".join(sorted(handed)) or "nothing"))
    ignored = sorted(set(submission.paths()) - set(handed) - {"HANDIN", "HANDOUT", ANSWERS})
    if ignored:
        log.append("left out (not the student's files): %d files, %s" % (
            len(ignored), " ".join(ignored[:20]) + (" ..." if len(ignored) > 20 else "")))
    if answers:
        with open(os.path.join(out, ANSWERS), "wb") as data:
            data.write(answers[ANSWERS])
    cases = []
    top_output = []
    stubbed = sorted({path for topic in topics for path in wanted[topic.name]
                      if path not in handed and path in stubs})
    if stubbed:
        # A file forgotten reads as if nothing was written in it.
        top_output.append("Not in the hand-in, so graded as the handout's stub: %s"
                          % " ".join(stubbed))
    for state in states:
        contents = {}
        not_handed = {}
        for topic in state:
            for path in wanted[topic.name]:
                if path in handed:
                    contents[path] = handed[path].decode(errors="replace")
                elif path in stubs:
                    contents[path] = stubs[path]
                else:
                    not_handed.setdefault(topic.name, []).append(path)
        jobs = [(topic, part, listed[(topic.name, index)])
                for topic in state for index, part in enumerate(topic.parts)]
        programs = {name for _, _, cases_listed in jobs for name, _ in cases_listed}
        output, private_output = tree.build_state(
            root, files, contents, {name: commands[name][0] for name in programs})
        log.append("build of %s:\n%s" % (" ".join(topic.name for topic in state), output))
        # The paths as in the student's tree.
        output = output.replace(tree.source + os.sep, "")
        if private_output:
            log.append("build of the private tests:\n%s" % private_output)
        not_built = {name: not_built_message(name, tree.is_private(commands[name][0]), output)
                     for name in programs if not os.path.exists(commands[name][0])}
        if any(not tree.is_private(commands[name][0]) for name in not_built):
            top_output.append("The submission does not build (%s): the compiler's first "
                              "errors:\n%s" % (" ".join(topic.name for topic in state),
                                               first_errors(output)))
        for name, (taken, added) in sorted(tree.changed_macros(
                {name for name in programs if name not in not_built}).items()):
            if added:
                log.append("%s: the submission defines macros of its own in its test units: "
                           "%s" % (name, " ".join(added)))
            if taken:
                not_built[name] = macros_message(name, taken)
                top_output.append(not_built[name])
        for topic in state:
            if topic.name in not_handed:
                for index, part in enumerate(topic.parts):
                    jobs.remove((topic, part, listed[(topic.name, index)]))
                    cases += results.part_cases(topic, part, [
                        ("%s:%s" % item, "failed", "not handed in: %s"
                         % " ".join(not_handed[topic.name]))
                        for item in listed[(topic.name, index)]])
        ran, _ = _run(jobs, commands, options, tree.run_command, tree.owner, not_built,
                      tree.memory)
        cases += ran
    order = [topic.name for topic in topics]
    cases.sort(key=lambda case: order.index(case.topic))
    rows = results.table(topics, cases)
    written = results.write(out, cases, [], time.time() - started, "\n\n".join(top_output))
    with open(os.path.join(out, "grade.log"), "w") as data:
        data.write("\n".join(log) + "\n\n" + _log(cases))
    print(results.show_table(rows))
    return written, rows
