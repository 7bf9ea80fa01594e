"""A student's hand-in (make handin): a .tar.gz of the files the handout asks them to write, at
their paths from the tree's root, ANSWERS.md where the handout asks for it, and HANDIN, a
line per topic handed in."""

import io
import os
import tarfile
import time

from course import TopicError
from course.handoutfiles import not_handed_in
from course.handouts import read_note
from course.markers import NOT_WRITTEN
from course.trees import HANDOUT_NOTE

HANDIN_NOTE = "HANDIN"
DEFAULT_ARCHIVE = "handin.tar.gz"


def stubs_left(root, note):
    """{topic: [paths]} of the topics whose stub is still in one of the handout's files."""
    left = {}
    for path in note.files:
        try:
            with open(os.path.join(root, path)) as source:
                text = source.read()
        except OSError:
            continue
        for topic in note.topics:
            if 'notWrittenYet("%s")' % topic in text:
                left.setdefault(topic, []).append(path)
    return left


def handin(root, out=None):
    """Writes the archive; returns (its path, the paths it holds)."""
    note = read_note(root)
    if note is None:
        raise TopicError("make handin hands in a handout, and this tree is none (no HANDOUT)")
    files = list(note.files)
    if note.answers:
        files.append(note.answers)
    missing = [path for path in files if not os.path.isfile(os.path.join(root, path))]
    if missing:
        raise TopicError("missing, so nothing handed in: %s" % " ".join(missing))
    out = os.path.abspath(out or os.path.join(root, DEFAULT_ARCHIVE))
    topics = "".join("%s\n" % topic for topic in note.topics).encode()
    with tarfile.open(out, "w:gz") as archive:
        for path in files:
            archive.add(os.path.join(root, path), arcname=path, recursive=False)
        entry = tarfile.TarInfo(HANDIN_NOTE)
        entry.size = len(topics)
        entry.mode = 0o644
        entry.mtime = int(time.time())
        archive.addfile(entry, io.BytesIO(topics))
    return out, files + [HANDIN_NOTE]


def report(root, out, held):
    note = read_note(root)
    lines = ["Handed in: %s" % out, "It holds:"] + ["  " + path for path in held]
    generated = [HANDOUT_NOTE, "ASSIGNMENT.md", os.path.relpath(out, root)]
    own, changed = not_handed_in(root, held, generated + [DEFAULT_ARCHIVE])
    if own or changed:
        lines.append("Not handed in, so graded without them (the teacher's tree has the "
                     "handout's files only; write your helpers into %s):"
                     % " or ".join(note.files))
        lines += ["  %-36s a file of your own" % path for path in own]
        lines += ["  %-36s changed, but not one of the files you write" % path
                  for path in changed]
    for topic, paths in sorted(stubs_left(root, note).items()):
        lines.append("Still a stub (\"%s: %s\"): %s" % (NOT_WRITTEN, topic, " ".join(paths)))
    return "\n".join(lines)
