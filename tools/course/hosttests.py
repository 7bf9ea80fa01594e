"""Running a build's GoogleTest programs case by case."""

import json
import os
import subprocess

from course import TopicError
from course.weights import WEIGHTS


def split_test(test):
    """A weights file's test as (CTest name, case pattern or None)."""
    return test.split(":", 1) if ":" in test else (test, None)


def gtest_cases(command, pattern, folder, name, known=()):
    """Runs a GoogleTest program's cases that match pattern: {case: (passed, output)}. known:
    its cases, for a program that ends before it reports."""
    report = os.path.join(folder, "%s.json" % name)
    if os.path.exists(report):
        os.remove(report)
    result = subprocess.run(command + ["--gtest_filter=%s" % pattern,
                                       "--gtest_output=json:%s" % report],
                            capture_output=True, text=True, timeout=600)
    cases = {}
    if os.path.exists(report):
        with open(report) as data:
            for suite in json.load(data).get("testsuites", []):
                for case in suite.get("testsuite", []):
                    failures = case.get("failures", [])
                    cases["%s.%s" % (suite["name"], case["name"])] = (
                        not failures and case.get("result", "COMPLETED") in ("COMPLETED",
                                                                             "SKIPPED"),
                        "\n".join(failure.get("failure", "") for failure in failures))
    if not cases and result.returncode != 0:
        # The program ended before its report (a stub that throws while a global object is
        # constructed): every case it has fails with what it said.
        output = result.stdout[-3000:] + result.stderr[-3000:]
        for case in known or ["%s (the program)" % pattern]:
            cases[case] = (False, output)
    return cases


class HostTests:
    """A build folder's tests: their commands, and the cases that a weights file's patterns
    name there, each listed once."""

    def __init__(self, build):
        self.build = build
        self._commands = None
        self._expanded = {}

    def commands(self):
        """{CTest name: its command}."""
        if self._commands is None:
            listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=self.build,
                                     capture_output=True, text=True, check=True).stdout
            self._commands = {test["name"]: test.get("command", [])
                              for test in json.loads(listing)["tests"]}
        return self._commands

    def expand(self, tests):
        """The host test cases that a topic's test patterns name, as "test:Suite.Case"."""
        cases = set()
        for test in tests:
            name, pattern = split_test(test)
            if pattern is None:
                continue
            key = (name, pattern)
            if key not in self._expanded:
                self._expanded[key] = self._list(name, pattern, test)
            cases |= self._expanded[key]
        return cases

    def _list(self, name, pattern, test):
        command = self.commands().get(name)
        if not command:
            raise TopicError("%s names %s, which is no host test" % (WEIGHTS, test))
        listing = subprocess.run(command + ["--gtest_list_tests", "--gtest_filter=%s" % pattern],
                                 capture_output=True, text=True, check=True).stdout
        found = set()
        suite = None
        for line in listing.splitlines():
            if not line.startswith(" "):
                suite = line.strip()
            elif suite:
                found.add("%s:%s%s" % (name, suite, line.split("#")[0].strip()))
        if not found:
            raise TopicError("%s: %s names no case" % (WEIGHTS, test))
        return found
