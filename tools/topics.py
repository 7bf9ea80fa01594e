#!/usr/bin/env python3
"""A course's topics: the bodies a student writes, marked in the kernel's sources, the
handouts made from them, and the grade of a build's tests by topic (docs/teaching.md; the
work is done in tools/course/).

  tools/topics.py list                        the topics, one per line, in the course's order
  tools/topics.py handout --out DIR TOPIC...  a student's tree without those topics' bodies
  tools/topics.py grade BUILD                 runs BUILD's tests; points by topic, BUILD/grade/
  tools/topics.py grade --submission PATH --out DIR [BUILD]
                                              a student's hand-in, graded in BUILD/grading/
                                              against this checkout's tests and weights
  tools/topics.py grade --submissions DIR --out DIR [BUILD]
                                              every hand-in in DIR; DIR/grades.csv
  tools/topics.py prepare BUILD               the solution's host tests for the check
  tools/topics.py check BUILD                 every topic's handout, built with the host tests
"""

import argparse
import os
import sys

from course import TopicError
from course.check import check, prepare
from course.grade import Options, grade, grade_submissions
from course.trees import make_handout
from course.weights import course_topics

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list")
    handout = commands.add_parser("handout")
    handout.add_argument("--out", required=True)
    handout.add_argument("topics", nargs="+")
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
    preparing = commands.add_parser("prepare")
    preparing.add_argument("build")
    checking = commands.add_parser("check")
    checking.add_argument("build")
    checking.add_argument("--skip", action="append", default=[],
                          help="host test cases (Suite.Case patterns) to leave out")
    options = parser.parse_args(arguments)
    try:
        if options.command == "list":
            for topic in course_topics(ROOT):
                print(topic)
        elif options.command == "handout":
            topics = [name for entry in options.topics for name in entry.split()]
            make_handout(ROOT, topics, options.out)
            print("Handout without %s written to %s: make run and make test work there; the "
                  "tests of those topics fail with \"not written yet\"." % (" ".join(topics),
                                                                           options.out))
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
