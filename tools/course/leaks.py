"""The leak check: a handout must not show a body it removed anywhere else in its tree, in the
docs, the benchmarks or other sources.

A body leaks where three of its lines in a row stand in a file of the handout, three lines
in a row there too. Lines are compared without their whitespace, so that a body quoted in a
document with another indentation, or re-wrapped, is still found; lines that say nothing of
the technique (a lone brace, "return;", a blank line) are skipped on both sides, so that they
neither make nor break a run.
"""

import os
import re

from course.markers import BEGIN, END, marked_bodies
from course.trees import handout_contents, handout_files
from course.weights import course_topics

# Three lines in a row: fewer would match any two statements that happen to be common, more
# would miss a body quoted with one line changed.
RUN = 3
# Lines that show no technique: with no letter or digit at all, or one of these.
TRIVIAL = {"return;", "break;", "continue;", "else", "else{", "}else{", "do{", "default:",
           "returnfalse;", "returntrue;", "returnnullptr;", "return0;", "public:", "private:"}
# Bytes that mark a file as no text (an image, an archive): not read.
BINARY = b"\0"


def normal(line):
    """The line without its whitespace, or None where it is trivial."""
    compact = re.sub(r"\s+", "", line)
    if not re.search(r"[A-Za-z0-9]", compact) or compact in TRIVIAL:
        return None
    return compact


def significant(lines):
    """[(line number from 1, normal text)] of the lines that are not trivial."""
    found = []
    for number, line in enumerate(lines, 1):
        compact = normal(line)
        if compact is not None:
            found.append((number, compact))
    return found


def runs(lines):
    """{tuple of RUN normal lines in a row: the number of the first}."""
    kept = significant(lines)
    found = {}
    for index in range(len(kept) - RUN + 1):
        key = tuple(text for _, text in kept[index:index + RUN])
        found.setdefault(key, kept[index][0])
    return found


def removed_runs(text, removed):
    """{run: topic} of the bodies of the removed topics in a source, markers left out."""
    lines = text.splitlines()
    found = {}
    for topic, first, last in marked_bodies("", text):
        if topic in removed:
            body = [line for line in lines[first + 1:last]
                    if not BEGIN.match(line) and not END.match(line)]
            for key in runs(body):
                found.setdefault(key, topic)
    return found


class Leak:
    def __init__(self, topic, source, path, line, text):
        self.topic = topic
        self.source = source
        self.path = path
        self.line = line
        self.text = text

    def __str__(self):
        return ("%s:%d shows the body of topic %s (%s), which the handout removes: %s"
                % (self.path, self.line, self.topic, self.source, " / ".join(self.text)))


def read_text(path):
    try:
        with open(path, "rb") as data:
            content = data.read()
    except OSError:
        return None
    if BINARY in content[:8192]:
        return None
    return content.decode("utf-8", errors="replace")


def find_leaks(root, files, contents, removed, cache=None):
    """The leaks of the handout of the removed topics: root's files, with contents (as the
    handout writes them) in place of some. One leak per pair of body and file, at the run's
    first line. cache: {path: runs} of root's files, filled as they are read, for checking
    many handouts of one tree."""
    cache = {} if cache is None else cache
    bodies = {}
    for path in sorted(contents):
        text = read_text(os.path.join(root, path)) or ""
        for key, topic in removed_runs(text, removed).items():
            bodies.setdefault(key, (topic, path))
    if not bodies:
        return []
    leaks = []
    for path in files:
        if path in contents:
            found = runs(contents[path].splitlines())
        else:
            if path not in cache:
                text = read_text(os.path.join(root, path))
                cache[path] = runs(text.splitlines()) if text is not None else {}
            found = cache[path]
        shown = set()
        for key, line in sorted(found.items(), key=lambda item: item[1]):
            if key in bodies and bodies[key] not in shown:
                shown.add(bodies[key])
                leaks.append(Leak(bodies[key][0], bodies[key][1], path, line, key))
    return leaks


def every_topic(root):
    """The leaks of the handout of each topic alone, in the course's order."""
    files, _ = handout_files(root)
    cache = {}
    leaks = []
    for topic in course_topics(root):
        leaks += find_leaks(root, files, handout_contents(root, {topic}), {topic}, cache)
    return leaks
