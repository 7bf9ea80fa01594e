"""Making a handout (make handout), and the note in it, HANDOUT, that says what it asks of the
student: the topics, the files that hold their bodies, and whether ANSWERS.md is asked for.

HANDOUT has a line per fact, so that the handout's own commands (make topics, make handin)
need nothing of the solution:

    topic queue
    file thread/Queue.h
    answers ANSWERS.md
"""

import os

from course import TopicError
from course.assignment import (ANSWERS, ASSIGNMENT, answers_template, assignment_page,
                               readme_with_note)
from course.classroom import add_workflow
from course.handoutfiles import write_manifest
from course.leaks import find_leaks
from course.trees import HANDOUT_NOTE, handout_contents, handout_files, sync
from course.weights import WEIGHTS, course_topics

README = "README.md"
NOTE_HEADER = """\
# A handout of the course (ASSIGNMENT.md says what to write). The bodies of its topics are
# stubs that say "not written yet: <topic>"; make topics lists them, make handin hands in
# the files below.
"""


class Note:
    def __init__(self, topics, files, answers):
        self.topics = topics
        self.files = files
        self.answers = answers

    def text(self):
        lines = ["topic %s" % topic for topic in self.topics]
        lines += ["file %s" % path for path in self.files]
        if self.answers:
            lines.append("answers %s" % self.answers)
        return NOTE_HEADER + "\n".join(lines) + "\n"


def read_note(root):
    """The handout's note, or None where root is no handout."""
    path = os.path.join(root, HANDOUT_NOTE)
    if not os.path.exists(path):
        return None
    note = Note([], [], None)
    with open(path) as text:
        for number, line in enumerate(text, 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            kind, _, value = line.partition(" ")
            if kind == "topic":
                note.topics.append(value.strip())
            elif kind == "file":
                note.files.append(value.strip())
            elif kind == "answers":
                note.answers = value.strip()
            else:
                raise TopicError("%s:%d: expected topic, file or answers" % (HANDOUT_NOTE,
                                                                            number))
    return note


def students_files(root, removed, contents):
    """The files the student writes: those that hold the removed bodies, and those that the
    weights file names as the student's ("files <topic> path..." lines)."""
    files = set(contents)
    try:
        with open(os.path.join(root, WEIGHTS)) as weights:
            for line in weights:
                fields = line.split("#")[0].split()
                if len(fields) >= 3 and fields[0] == "files" and fields[1] in removed:
                    files.update(fields[2:])
    except OSError:
        pass
    return sorted(files)


def make_handout(root, removed, out, answers=False, allow_leaks=False):
    """Writes the handout of the removed topics into out. Returns (the files written, the
    leaks found, the untracked files left out)."""
    topics = course_topics(root)
    unknown = [topic for topic in removed if topic not in topics]
    if unknown:
        raise TopicError("no such topic: %s (make topics lists them)" % " ".join(unknown))
    if os.path.exists(out) and os.listdir(out):
        raise TopicError("%s exists and is not empty" % out)
    removed = [topic for topic in topics if topic in removed]
    files, left_out = handout_files(root)
    inside = os.path.relpath(os.path.abspath(out), os.path.abspath(root))
    if not inside.startswith(".."):
        # A handout inside the checkout would go into the next one (untracked, it does not:
        # but git may be told to track it by mistake).
        files = [path for path in files if not (path + "/").startswith(inside + "/")]
    contents = handout_contents(root, removed)
    leaks = find_leaks(root, files, contents, set(removed))
    if leaks and not allow_leaks:
        raise TopicError("the handout would show what it removes; no handout written:\n  "
                         + "\n  ".join(str(leak) for leak in leaks)
                         + "\nChange those places (or the body), or write the handout anyway "
                           "with LEAKS=allow.")
    students = students_files(root, removed, contents)
    if README in files:
        with open(os.path.join(root, README)) as readme:
            contents[README] = readme_with_note(readme.read(), removed)
    sync(root, out, files, contents)
    generated = {
        HANDOUT_NOTE: Note(removed, students, ANSWERS if answers else None).text(),
        ASSIGNMENT: assignment_page(root, removed, answers),
    }
    if answers:
        generated[ANSWERS] = answers_template(removed)
    for path, text in generated.items():
        with open(os.path.join(out, path), "w") as written:
            written.write(text)
    workflow = add_workflow(root, out)
    written = files + sorted(generated) + ([workflow] if workflow else [])
    write_manifest(out, written)
    return written, leaks, left_out
