"""Grading on a course platform, in the autograder bundle (course.bundle): run_autograder grades
the submission that the platform put in ROOT/submission/ with this tree, the teacher's, into
ROOT/results/; setup.sh builds the grading tree once beforehand.

Whatever happens, ROOT/results/results.json is written: the grader's own where it ended with
its results, else one that says why there are none (the grader failed, or the whole grading
ran out of its time). The grading as a whole is bounded below the platform's own limit, so that
the platform never ends it first and shows the student nothing.

Settings, from the environment:
  AUTOGRADER_ROOT          the platform's folder (/autograder)
  AUTOGRADER_TIME_LIMIT    the platform's limit for one submission, in seconds (600)
  AUTOGRADER_MARGIN        seconds kept below it for writing the results and the platform's
                           own steps (60): the grading is stopped after the limit less these
  AUTOGRADER_CASE_TIMEOUT  each test case's bound, in seconds (10)
  AUTOGRADER_JOBS          cases run at a time (the processors there are)
  AUTOGRADER_SANDBOX       auto: in the sandbox where the container allows one, else without;
                           require: no grading without it (auto)
  AUTOGRADER_TOPICS        the topics to grade, whatever a hand-in names (else those its
                           HANDIN names, else all)
The bundle's SETTINGS file (make autograder TOPICS= TIME_LIMIT= CASE_TIMEOUT=) gives the values
that the environment does not.
"""

import collections
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from course import TopicError, sandbox
from course.submission import ARCHIVES
from course.weights import read_grading_weights

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOPICS = os.path.join(TREE, "tools", "topics.py")
BUILD = os.path.join(TREE, "build")
# Beside the tree in the unpacked bundle (course.bundle).
SETTINGS_FILE = os.path.join(os.path.dirname(TREE), "SETTINGS")
SANDBOX_CHOICES = ("auto", "require")


class Settings:
    def __init__(self, environment):
        self.root = environment.get("AUTOGRADER_ROOT", "/autograder")
        self.time_limit = float(environment.get("AUTOGRADER_TIME_LIMIT", 600))
        self.margin = float(environment.get("AUTOGRADER_MARGIN", 60))
        self.case_timeout = float(environment.get("AUTOGRADER_CASE_TIMEOUT", 10))
        self.jobs = int(environment.get("AUTOGRADER_JOBS", os.cpu_count() or 2))
        self.sandbox = environment.get("AUTOGRADER_SANDBOX", "auto")
        self.topics = environment.get("AUTOGRADER_TOPICS", "").split()
        if self.sandbox not in SANDBOX_CHOICES:
            raise TopicError("AUTOGRADER_SANDBOX=%s: expected one of %s"
                             % (self.sandbox, ", ".join(SANDBOX_CHOICES)))

    @property
    def bound(self):
        return max(1.0, self.time_limit - self.margin)


def bundled_settings():
    """The NAME=value lines of the bundle's SETTINGS file."""
    try:
        with open(SETTINGS_FILE) as text:
            lines = text.read().splitlines()
    except OSError:
        return {}
    return dict(line.split("=", 1) for line in lines if "=" in line)


def submitted(folder):
    """What to grade of the platform's submission folder: the archive where the student
    uploaded one alone (make handin's), else the folder itself (files, or a repository)."""
    entries = [entry for entry in os.listdir(folder) if not entry.startswith(".")]
    if len(entries) == 1 and entries[0].endswith(ARCHIVES) and os.path.isfile(
            os.path.join(folder, entries[0])):
        return os.path.join(folder, entries[0])
    return folder


def grade_command(settings, submission, out, sandboxed, case_timeout=None):
    command = [sys.executable, TOPICS, "grade", BUILD, "--submission", submission,
               "--out", out, "--jobs", str(settings.jobs),
               "--case-timeout", "%g" % (case_timeout or settings.case_timeout)]
    command += ["--topics"] + settings.topics if settings.topics else []
    return command + ([] if sandboxed else ["--unsandboxed"])


def use_sandbox(settings):
    """Whether to grade in the sandbox; raises where it is required and cannot be made."""
    reason = sandbox.available()
    if reason is None:
        return True
    if settings.sandbox == "require":
        raise TopicError("no sandbox in this container (%s), and AUTOGRADER_SANDBOX=require"
                         % reason)
    print("autograde: no sandbox in this container (%s): the submission's code runs with the "
          "grader's rights, in the platform's container of its own" % reason, flush=True)
    return False


def run_bounded(command, bound):
    """Runs command, its output shown as it comes, for at most bound seconds: (exit status or
    None where it ran out, the output's last lines)."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    tail = collections.deque(maxlen=40)

    def show():
        for line in iter(process.stdout.readline, b""):
            text = line.decode(errors="replace")
            sys.stdout.write(text)
            sys.stdout.flush()
            tail.append(text.rstrip("\n"))

    reader = threading.Thread(target=show, daemon=True)
    reader.start()
    try:
        status = process.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        end_everything(process.pid)
        process.wait()
        status = None
    reader.join(timeout=5)
    return status, list(tail)


def descendants(pid):
    """Every process below pid: a test case runs in a session of its own, out of the grader's
    process group."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                children[int(fields[1])].append(int(entry))
            except (OSError, IndexError, ValueError):
                continue
    found, waiting = [], [pid]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def end_everything(pid):
    """Stops the grader and all it started, the stopped ones first so that none starts more."""
    found = [pid] + descendants(pid)
    for process in found:
        try:
            os.kill(process, signal.SIGSTOP)
        except ProcessLookupError:
            pass
    for process in [pid] + descendants(pid):
        try:
            os.kill(process, signal.SIGKILL)
        except ProcessLookupError:
            pass


def course_points():
    try:
        return sum(topic.points for topic in read_grading_weights(TREE))
    except (TopicError, OSError):
        return 0


def not_graded(results, reason, elapsed):
    """Writes a results file that says why there are no results: nothing scored, the whole
    course's points missed, the reason shown to the student."""
    points = course_points()
    data = {"score": 0, "execution_time": round(elapsed, 1), "visibility": "visible",
            "stdout_visibility": "hidden", "output": reason,
            "tests": [{"name": "grading", "score": 0, "max_score": points, "status": "failed",
                       "visibility": "visible", "output": reason}]}
    write_json(os.path.join(results, "results.json"), data)


def write_json(path, data):
    written = path + ".part"
    with open(written, "w") as out:
        json.dump(data, out, indent=1)
    os.replace(written, path)


def readable_results(path):
    try:
        with open(path) as data:
            results = json.load(data)
        return isinstance(results, dict) and "tests" in results
    except (OSError, ValueError):
        return False


def run(settings):
    """Grades the platform's submission; returns the exit status for run_autograder: 0, as a
    results file is always written."""
    started = time.time()
    results = os.path.join(settings.root, "results")
    os.makedirs(results, exist_ok=True)
    path = os.path.join(results, "results.json")
    if os.path.lexists(path):
        os.remove(path)
    try:
        sandboxed = use_sandbox(settings)
        submission = submitted(os.path.join(settings.root, "submission"))
    except (TopicError, OSError) as error:
        not_graded(results, "Not graded: %s." % error, time.time() - started)
        return 0
    print("autograde: grading %s, at most %g s (the platform allows %g s)"
          % (submission, settings.bound, settings.time_limit), flush=True)
    status, tail = run_bounded(grade_command(settings, submission, results, sandboxed),
                               settings.bound)
    elapsed = time.time() - started
    if status is None:
        doing = [line for line in tail if line.strip()]
        not_graded(results, "Not graded: the grading ran out of its time, %g s (the platform "
                   "allows %g s), and was stopped while at:\n%s\nA test that hangs ends after "
                   "%g s on its own; this was the grading as a whole." % (
                       settings.bound, settings.time_limit,
                       "\n".join(doing[-5:]) or "(no output yet)", settings.case_timeout),
                   elapsed)
        return 0
    if status != 0 or not readable_results(path):
        not_graded(results, "Not graded: the grader failed (exit status %d):\n%s"
                   % (status, "\n".join(tail[-15:])), elapsed)
    return 0


def prepare(settings):
    """Builds the grading tree once (setup.sh), by grading an empty submission."""
    started = time.time()
    sandboxed = use_sandbox(settings)
    with tempfile.TemporaryDirectory() as scratch:
        empty = os.path.join(scratch, "submission")
        os.makedirs(empty)
        out = os.path.join(scratch, "results")
        done = subprocess.run(grade_command(settings, empty, out, sandboxed, case_timeout=1),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        if done.returncode != 0 or not readable_results(os.path.join(out, "results.json")):
            print(done.stdout)
            print("setup.sh: the grading tree does not build here", file=sys.stderr)
            return 1
    print("setup.sh: the grading tree is built, in %.0f s (%s)" % (
        time.time() - started, "in the sandbox" if sandboxed else "without a sandbox"))
    return 0


def main(arguments):
    if len(arguments) != 1 or arguments[0] not in ("run", "prepare"):
        print("usage: python3 -m course.autograde run|prepare", file=sys.stderr)
        return 2
    try:
        settings = Settings(dict(bundled_settings(), **os.environ))
    except (TopicError, ValueError) as error:
        print("autograde: %s" % error, file=sys.stderr)
        if arguments[0] == "run":
            root = os.environ.get("AUTOGRADER_ROOT", "/autograder")
            os.makedirs(os.path.join(root, "results"), exist_ok=True)
            not_graded(os.path.join(root, "results"), "Not graded: the autograder's settings "
                       "are wrong: %s." % error, 0)
            return 0
        return 1
    if arguments[0] == "prepare":
        return prepare(settings)
    try:
        return run(settings)
    except Exception as error:
        # A fault of the grader's own: the platform still gets a results file that names it.
        not_graded(os.path.join(settings.root, "results"), "Not graded: the autograder failed: "
                   "%s: %s" % (type(error).__name__, error), 0)
        raise


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
