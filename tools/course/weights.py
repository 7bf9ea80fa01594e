"""The weights file, tests/grading/topics.txt: a line per topic with its points, the topics it
builds on and its tests (CTest names, or "test:Suite.Case" patterns of a host test's cases)."""

import os

from course import TopicError
from course.markers import markers

WEIGHTS = os.path.join("tests", "grading", "topics.txt")


class Topic:
    def __init__(self, name, points, after, tests):
        self.name = name
        self.points = points
        self.after = after
        self.tests = tests


def read_weights(root, path=None):
    """The topics of the weights file, in its order."""
    topics = []
    path = path or os.path.join(root, WEIGHTS)
    shown = os.path.relpath(path, root) if root else path
    with open(path) as weights:
        for number, line in enumerate(weights, 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 4:
                raise TopicError("%s:%d: expected: topic points after tests..." % (shown, number))
            try:
                points = float(fields[1])
            except ValueError:
                raise TopicError("%s:%d: points %r are no number" % (shown, number, fields[1]))
            after = [] if fields[2] == "-" else fields[2].split(",")
            topics.append(Topic(fields[0], points, after, fields[3:]))
    names = [topic.name for topic in topics]
    for topic in topics:
        for earlier in topic.after:
            if earlier not in names:
                raise TopicError("%s: %s builds on %s, which is no topic" % (shown, topic.name,
                                                                             earlier))
    return topics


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
