"""Running a build's GoogleTest programs case by case."""

import json
import os
import resource
import signal
import subprocess
import tempfile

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

    def __init__(self, build, wrap=None):
        """wrap: makes the command that runs a program's own command (a sandbox's)."""
        self.build = build
        self.wrap = wrap or (lambda argv: argv)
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
        listing = subprocess.run(self.wrap(command + ["--gtest_list_tests",
                                                      "--gtest_filter=%s" % pattern]),
                                 capture_output=True, text=True, check=True, timeout=120).stdout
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


# What one case may write to its output before it is ended (SIGXFSZ), and what of it is kept.
OUTPUT_LIMIT = 16 * 1024 * 1024
OUTPUT_KEPT = 4000
# The processes and threads that the sandbox's user may have at once.
PROCESSES = 512
# The address space of each of a case's processes, where its program runs without the
# sanitizers (whose shadow memory takes terabytes of it): a test of the fake machine needs a
# few megabytes.
MEMORY = 2 * 1024 * 1024 * 1024


def run_case(command, case, timeout, wrap=None, owner=None, memory=None):
    """Runs one case of a GoogleTest program on its own, within timeout seconds: (status,
    output), status "passed" or "failed". Passed means: the program ended with status 0 and
    its report, written through a descriptor of the grader's to a file that no path inside a
    sandbox reaches, names this case as run (or skipped) without a failure. A crash, a hang or
    an early end fails the case, named. wrap: makes the command that runs argv (a sandbox's);
    owner: the user and group that the sandbox's processes run as, who must open the report;
    memory: the bound of each of its processes' address space, or None."""
    wrap = wrap or (lambda argv: argv)
    with tempfile.TemporaryFile() as report, tempfile.TemporaryFile() as output:
        if owner is not None:
            os.fchown(report.fileno(), owner, owner)
        argv = command + ["--gtest_filter=%s" % case, "--gtest_color=no",
                          "--gtest_output=json:/proc/self/fd/%d" % report.fileno()]
        process = subprocess.Popen(wrap(argv), stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, pass_fds=(report.fileno(),),
                                   start_new_session=True,
                                   preexec_fn=lambda: _limits(owner is not None, memory))
        try:
            returncode = process.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            timed_out = True
        # The case's process group, whatever it left behind (a sandbox ends with its first
        # process anyway).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        output.seek(0, os.SEEK_END)
        size = output.tell()
        output.seek(max(0, size - OUTPUT_KEPT))
        text = output.read().decode(errors="replace")
        report.seek(0)
        reported = report.read().decode(errors="replace")
    if timed_out:
        return "failed", "%s\nhung: still running after %g s, ended by the grader" % (text,
                                                                                     timeout)
    results = _reported(reported)
    # A sandbox passes on its program's end by a signal as 128 and the signal's number, as a
    # shell does.
    if returncode < 0 or (case not in results and 128 < returncode < 128 + signal.NSIG):
        number = -returncode if returncode < 0 else returncode - 128
        return "failed", "%s\ncrashed: ended by signal %d (%s, %s)" % (
            text, number, signal.Signals(number).name, signal.strsignal(number))
    if case not in results:
        return "failed", "%s\nended with status %d before it reported the case" % (text,
                                                                                  returncode)
    passed, failures = results[case]
    if passed and returncode == 0:
        return "passed", text
    if passed:
        return "failed", "%s\nthe case passed, but the program ended with status %d" % (
            text, returncode)
    return "failed", text if text.strip() else failures


def _limits(own_user, memory):
    resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if memory:
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    if own_user:
        # Counted per user: only where the case runs as a user of its own (the sandbox's,
        # under a grader that is root) does the bound not count the teacher's own processes.
        resource.setrlimit(resource.RLIMIT_NPROC, (PROCESSES, PROCESSES))


def _reported(text):
    """{Suite.Case: (passed, failures)} of a GoogleTest JSON report."""
    try:
        report = json.loads(text)
    except ValueError:
        return {}
    cases = {}
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            failures = case.get("failures", [])
            cases["%s.%s" % (suite.get("name"), case.get("name"))] = (
                not failures and case.get("status") == "RUN"
                and case.get("result", "COMPLETED") in ("COMPLETED", "SKIPPED"),
                "\n".join(failure.get("failure", "") for failure in failures))
    return cases
