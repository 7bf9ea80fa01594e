"""The weights file, tests/grading/topics.txt: a line per topic with its points, the topics it
builds on and its tests (CTest names, or "test:Suite.Case" patterns of a host test's cases).

Two more line forms:

  files <topic> path...     files that the student writes for the topic besides those holding
                            its marked bodies: grading takes them from a submission
  ... visibility=<when>     on a topic's line: when a student sees its tests' results (visible,
                            hidden, after_due_date, after_published; visible if not given)

The teacher's private tests (tests/grading/private/, never in a handout) have a weights file of
their own in the same form: a line there adds its points and tests to the topic of that name as
a part of its own, hidden unless it says otherwise.
"""

import os

from course import TopicError
from course.markers import markers

WEIGHTS = os.path.join("tests", "grading", "topics.txt")
PRIVATE = os.path.join("tests", "grading", "private")
PRIVATE_WEIGHTS = os.path.join(PRIVATE, "topics.txt")
VISIBILITIES = ("visible", "hidden", "after_due_date", "after_published")


class Part:
    """A line's share of a topic: its points, shared by its tests' cases, and who sees them."""

    def __init__(self, points, tests, visibility, private):
        self.points = points
        self.tests = tests
        self.visibility = visibility
        self.private = private


class Topic:
    def __init__(self, name, points, after, tests, visibility="visible", private=False):
        self.name = name
        self.points = points
        self.after = after
        self.tests = tests
        self.parts = [Part(points, tests, visibility, private)]
        self.files = []

    def add_part(self, part, after):
        self.parts.append(part)
        self.points += part.points
        self.tests = self.tests + part.tests
        self.after = self.after + [name for name in after if name not in self.after]


def read_weights(root, path=None):
    """The topics of the weights file, in its order."""
    return _read(root, [path or os.path.join(root, WEIGHTS)])


def read_grading_weights(root):
    """The topics with the private tests' parts added, where there are private tests."""
    paths = [os.path.join(root, WEIGHTS)]
    if os.path.exists(os.path.join(root, PRIVATE_WEIGHTS)):
        paths.append(os.path.join(root, PRIVATE_WEIGHTS))
    return _read(root, paths)


def _read(root, paths):
    topics = []
    files = []
    for index, path in enumerate(paths):
        private = index > 0
        shown = os.path.relpath(path, root) if root else path
        with open(path) as weights:
            for number, line in enumerate(weights, 1):
                fields = line.split("#")[0].split()
                if not fields:
                    continue
                where = "%s:%d" % (shown, number)
                if fields[0] == "files":
                    if len(fields) < 3:
                        raise TopicError("%s: expected: files topic path..." % where)
                    files.append((where, fields[1], fields[2:]))
                    continue
                topic = _topic(where, fields, private)
                known = [earlier for earlier in topics if earlier.name == topic.name]
                if known and not private:
                    raise TopicError("%s: %s has a line already" % (where, topic.name))
                if known:
                    known[0].add_part(topic.parts[0], topic.after)
                else:
                    topics.append(topic)
    names = [topic.name for topic in topics]
    shown = os.path.relpath(paths[0], root) if root else paths[0]
    for topic in topics:
        for earlier in topic.after:
            if earlier not in names:
                raise TopicError("%s: %s builds on %s, which is no topic" % (shown, topic.name,
                                                                             earlier))
    for where, name, paths_named in files:
        if name not in names:
            raise TopicError("%s: files of %s, which is no topic" % (where, name))
        topics[names.index(name)].files += paths_named
    return topics


def _topic(where, fields, private):
    visibility = "hidden" if private else "visible"
    rest = []
    for field in fields:
        if field.startswith("visibility="):
            visibility = field.split("=", 1)[1]
            if visibility not in VISIBILITIES:
                raise TopicError("%s: visibility %s is none of %s"
                                 % (where, visibility, ", ".join(VISIBILITIES)))
        else:
            rest.append(field)
    if len(rest) < 4:
        raise TopicError("%s: expected: topic points after tests..." % where)
    try:
        points = float(rest[1])
    except ValueError:
        raise TopicError("%s: points %r are no number" % (where, rest[1]))
    if points < 0 or abs(round(points * 100) - points * 100) > 1e-6:
        raise TopicError("%s: points %s: a number of hundredths, not below 0" % (where, rest[1]))
    after = [] if rest[2] == "-" else rest[2].split(",")
    return Topic(rest[0], points, after, rest[3:], visibility, private)


def course_topics(root):
    """The topics in the course's order: the weights file's, then any marked but not weighed
    (make topics names them; the check fails on them)."""
    weighed = [topic.name for topic in read_weights(root)]
    found = markers(root)
    marked = []
    for bodies in found.values():
        for topic, _, _ in bodies:
            if topic not in weighed and topic not in marked:
                marked.append(topic)
    present = {topic for bodies in found.values() for topic, _, _ in bodies}
    return [name for name in weighed if name in present] + marked


def dependents(topics, name):
    """The topic and every topic that builds on it, directly or through others."""
    found = {name}
    changed = True
    while changed:
        changed = False
        for topic in topics:
            if topic.name not in found and found.intersection(topic.after):
                found.add(topic.name)
                changed = True
    return found
