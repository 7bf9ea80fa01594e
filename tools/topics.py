#!/usr/bin/env python3
"""A course's topics: the bodies a student writes, marked in the kernel's sources, the
handouts made from them, and the grade of a build's tests by topic (docs/teaching.md; the
work is done in tools/course/).

  tools/topics.py list                        the topics, one per line, in the course's order
                                              (in a handout: the handout's, still to write)
  tools/topics.py handout --out DIR TOPIC...  a student's tree without those topics' bodies
  tools/topics.py test BUILD TOPIC...         builds and runs just those topics' host tests
  tools/topics.py test BUILD                  runs every test of the build, told in a few lines
                                              by the stubs they stopped at (a handout's make test)
  tools/topics.py handin [--out FILE]         a handout's archive of the student's files
  tools/topics.py grade BUILD                 runs BUILD's tests; points by topic, BUILD/grade/
  tools/topics.py grade --submission PATH --out DIR [BUILD]
                                              a student's hand-in, graded in BUILD/grading/
                                              against this checkout's tests and weights
  tools/topics.py grade --submissions DIR --out DIR [BUILD]
                                              every hand-in in DIR; DIR/grades.csv
  tools/topics.py autograder --out FILE [--time-limit S] [--case-timeout S] [TOPIC...]
                                              the bundle that course platforms grade with
  tools/topics.py summary RESULTS             a results.json's points as Markdown (CI's summary)
  tools/topics.py prepare BUILD               the solution's host tests for the check
  tools/topics.py check BUILD                 every topic's handout, built with the host tests
"""

import argparse
import os
import sys

from course import TopicError
from course.assignment import TEXTS, answers_without_questions
from course.bundle import make_bundle
from course.check import check, prepare
from course.classroom import summary_of
from course.grade import Options, grade, grade_submissions
from course.handin import handin, report, stubs_left
from course.handouts import make_handout, read_note
from course.handouttests import run_all
from course.topictests import run_topic_tests
from course.weights import course_topics

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def list_topics():
    note = read_note(ROOT)
    if note is None:
        for topic in course_topics(ROOT):
            print(topic)
        return
    left = stubs_left(ROOT, note)
    print("This handout's topics, yours to write (ASSIGNMENT.md says what each asks):")
    for topic in note.topics:
        print("%-24s %s" % (topic, "still a stub in " + " ".join(left[topic]) if topic in left
                            else "written: no stub left"))


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list")
    handout = commands.add_parser("handout")
    handout.add_argument("--out", required=True)
    handout.add_argument("--answers", action="store_true",
                         help="the student hands in ANSWERS.md with the code")
    handout.add_argument("--allow-leaks", action="store_true",
                         help="write the handout although it shows a body it removes")
    handout.add_argument("topics", nargs="+")
    testing = commands.add_parser("test")
    testing.add_argument("build")
    testing.add_argument("topics", nargs="*")
    testing.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    handing_in = commands.add_parser("handin")
    handing_in.add_argument("--out")
    grading = commands.add_parser("grade")
    grading.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    grading.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    handed = grading.add_mutually_exclusive_group()
    handed.add_argument("--submission", help="a hand-in archive, a folder or a .zip")
    handed.add_argument("--submissions", help="a folder of hand-ins, one graded per entry")
    grading.add_argument("--out", help="where the results go (with --submission(s))")
    grading.add_argument("--case-timeout", type=float, default=10.0,
                         help="seconds that each case may run (default 10)")
    grading.add_argument("--isolated", action="store_true",
                         help="each topic alone, with the solution's code of every other")
    grading.add_argument("--topics", nargs="+",
                         help="the topics to grade, whatever a hand-in names")
    grading.add_argument("--unsandboxed", action="store_true",
                         help="where no sandbox can be made: run the submissions' code with "
                              "this user's rights")
    bundling = commands.add_parser("autograder")
    bundling.add_argument("--out", required=True)
    bundling.add_argument("topics", nargs="*", help="the assignment's topics (else a hand-in's)")
    bundling.add_argument("--time-limit", type=float,
                          help="the platform's limit for one submission, s (600)")
    bundling.add_argument("--case-timeout", type=float, help="each case's bound, s (10)")
    summing = commands.add_parser("summary")
    summing.add_argument("results")
    preparing = commands.add_parser("prepare")
    preparing.add_argument("build")
    checking = commands.add_parser("check")
    checking.add_argument("build")
    checking.add_argument("--skip", action="append", default=[],
                          help="host test cases (Suite.Case patterns) to leave out")
    options = parser.parse_args(arguments)
    try:
        if options.command == "list":
            list_topics()
        elif options.command == "handout":
            topics = [name for entry in options.topics for name in entry.split()]
            _, leaks, left_out = make_handout(ROOT, topics, options.out, options.answers,
                                              options.allow_leaks)
            if not os.path.exists(os.path.join(ROOT, ".git")):
                print("WARNING: %s is no git checkout: every file but build folders and other "
                      "handouts went into the handout" % ROOT)
            for leak in leaks:
                print("WARNING: LEAK: %s" % leak)
            unasked = options.answers and answers_without_questions(ROOT, topics)
            if unasked:
                print("WARNING: ANSWERS=yes, but %s has no text in %s/ to ask its questions: "
                      "ASSIGNMENT.md asks the student to explain the code there"
                      % (" ".join(unasked), TEXTS))
            if left_out:
                print("Left out, as git does not track them or they link outside the tree (git "
                      "add them, or name them in tests/grading/handout-extra.txt): %s%s"
                      % (" ".join(left_out[:8]), " ..." if len(left_out) > 8 else ""))
            print("Handout without %s written to %s: its ASSIGNMENT.md says what to write; make "
                  "run and make test work there; the tests of those topics fail with \"not "
                  "written yet\"." % (" ".join(topics), options.out))
        elif options.command == "test":
            topics = [name for entry in options.topics for name in entry.split()]
            if not topics:
                note = read_note(ROOT)
                return 0 if run_all(options.build, options.jobs, note and note.topics) else 1
            return 0 if run_topic_tests(ROOT, options.build, topics) else 1
        elif options.command == "handin":
            out, held = handin(ROOT, options.out)
            print(report(ROOT, out, held))
        elif options.command == "grade":
            settings = Options(options.jobs, options.case_timeout, options.isolated,
                               options.topics and [name for entry in options.topics
                                                   for name in entry.split()],
                               options.unsandboxed)
            handed = options.submission or options.submissions
            if handed and not options.out:
                raise TopicError("--out names the folder for the results")
            if handed:
                grade_submissions(ROOT, options.build, os.path.abspath(handed),
                                  os.path.abspath(options.out), settings,
                                  batch=bool(options.submissions))
            else:
                grade(ROOT, options.build, settings)
        elif options.command == "autograder":
            settings = {name: "%g" % value for name, value in (
                ("AUTOGRADER_TIME_LIMIT", options.time_limit),
                ("AUTOGRADER_CASE_TIMEOUT", options.case_timeout)) if value is not None}
            count = make_bundle(ROOT, options.out,
                                [name for entry in options.topics for name in entry.split()],
                                settings)
            print("Autograder bundle written: %s (%d files of the tree, %.1f MB): upload it as "
                  "the assignment's autograder (docs/autograder.md)."
                  % (options.out, count, os.path.getsize(options.out) / 1e6))
        elif options.command == "summary":
            text, read = summary_of(options.results)
            sys.stdout.write(text)
            return 0 if read else 1
        elif options.command == "prepare":
            prepare(ROOT, options.build)
        else:
            problems = check(ROOT, options.build, options.skip)
            for problem in problems:
                print("PROBLEM: " + problem)
            return 1 if problems else 0
    except TopicError as error:
        print("tools/topics.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
