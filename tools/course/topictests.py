"""make test TOPICS=...: builds the host test programs of some topics and runs just their cases
(the weights file's patterns), in seconds, in the solution and in a handout alike."""

import fnmatch
import json
import os
import subprocess

from course import TopicError
from course.hosttests import HostTests, split_test
from course.weights import WEIGHTS, read_weights


def case_matches(case, patterns):
    """Whether a case (Suite.Case) matches one of GoogleTest's filter patterns."""
    return any(fnmatch.fnmatchcase(case, pattern) for pattern in patterns)


def topic_tests(root, names):
    """{topic: {program: [patterns]}}, and {topic: [CTest names]}, of the named topics."""
    topics = {topic.name: topic for topic in read_weights(root)}
    unknown = [name for name in names if name not in topics]
    if unknown:
        raise TopicError("no such topic: %s (%s lists them)" % (" ".join(unknown), WEIGHTS))
    host, whole = {}, {}
    for name in names:
        host[name], whole[name] = {}, []
        for test in topics[name].tests:
            program, pattern = split_test(test)
            if pattern is None:
                whole[name].append(program)
            else:
                host[name].setdefault(program, []).append(pattern)
    return host, whole


def run_topic_tests(root, build, names, build_first=True):
    """Builds (unless build_first is false: they are built) and runs the topics' tests; prints
    a line per topic. Returns whether all passed."""
    host, whole = topic_tests(root, names)
    build = os.path.abspath(build)
    programs = sorted({program for by_program in host.values() for program in by_program})
    # A host test's program is the target of its name (add_host_test); CTest knows its
    # command only once it is built.
    everything = any(whole.values())
    build_command = ["cmake", "--build", build] + ([] if everything else ["--target"] + programs)
    if build_first and subprocess.run(build_command).returncode != 0:
        print("make test TOPICS=%s: the build failed (the compiler's messages are above)"
              % " ".join(names))
        return False
    commands = HostTests(build).commands()
    missing = [program for program in programs if not commands.get(program)]
    if missing:
        raise TopicError("%s names %s, which this build has no test of" % (WEIGHTS,
                                                                          " ".join(missing)))
    results = {}
    for program in programs:
        patterns = [pattern for by_program in host.values()
                    for pattern in by_program.get(program, [])]
        results[program] = run_program(commands[program], patterns, build, program)
    ctest_names = sorted({name for names_of in whole.values() for name in names_of})
    ctest_passed = {}
    for name in ctest_names:
        ran = subprocess.run(["ctest", "--output-on-failure", "-R", "^%s$" % name], cwd=build)
        ctest_passed[name] = ran.returncode == 0
    print()
    all_passed = True
    for name in names:
        passed = total = 0
        for program, patterns in host[name].items():
            cases = results[program]
            if cases is None:
                print("%s: %s ended before it ran its cases" % (name, program))
                total += 1
                continue
            mine = [case for case in cases if case_matches(case, patterns)]
            passed += sum(1 for case in mine if cases[case])
            total += len(mine)
        for test in whole[name]:
            passed += ctest_passed[test]
            total += 1
        all_passed = all_passed and passed == total
        print("%-22s %d of %d cases pass" % (name, passed, total))
    return all_passed


def run_program(command, patterns, build, program):
    """Runs a GoogleTest program's cases that match the patterns, its failures shown as they
    come: {Suite.Case: passed}, or None where it ended before its report."""
    report = os.path.join(build, "topic-tests", "%s.json" % program)
    os.makedirs(os.path.dirname(report), exist_ok=True)
    if os.path.exists(report):
        os.remove(report)
    subprocess.run(command + ["--gtest_filter=%s" % ":".join(patterns), "--gtest_brief=1",
                              "--gtest_output=json:%s" % report], cwd=build)
    if not os.path.exists(report):
        return None
    with open(report) as data:
        suites = json.load(data).get("testsuites", [])
    return {"%s.%s" % (suite["name"], case["name"]): not case.get("failures")
            for suite in suites for case in suite.get("testsuite", [])}
