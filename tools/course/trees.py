"""The files of a checkout, a handout's tree, and copying a tree file by file."""

import os
import shutil
import subprocess

from course import TopicError
from course.markers import markers, without
from course.weights import PRIVATE, course_topics

# A handout says which topics it lacks here; its own tree has no solution to check.
HANDOUT_NOTE = "HANDOUT"


def tree_files(root):
    """The files of the checkout: git's list (new files included) where there is one, else
    everything but build folders and installed packages."""
    if os.path.isdir(os.path.join(root, ".git")) or os.path.isfile(os.path.join(root, ".git")):
        listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], capture_output=True, check=True).stdout
        names = [name for name in listing.decode().split("\0") if name]
        return sorted(name for name in names if os.path.isfile(os.path.join(root, name)))
    found = []
    for directory, folders, names in os.walk(root):
        folders[:] = [folder for folder in folders
                      if not folder.startswith(("build", ".git")) and folder != "node_modules"]
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def handout_contents(root, removed):
    """{path: new text} of every file that the handout of the removed topics changes."""
    changed = {}
    for path, bodies in markers(root).items():
        if any(topic in removed for topic, _, _ in bodies):
            with open(os.path.join(root, path)) as source:
                changed[path] = without(source.read(), removed)
    return changed


def sync(source_root, destination, files, contents):
    """Makes destination hold files as in source_root, with contents in place of some: only
    what differs is written, so that a build there rebuilds only what changed. Returns the
    paths written."""
    written = []
    for path in files:
        target = os.path.join(destination, path)
        if path in contents:
            data = contents[path].encode()
        else:
            with open(os.path.join(source_root, path), "rb") as original:
                data = original.read()
        try:
            with open(target, "rb") as present:
                if present.read() == data:
                    continue
        except OSError:
            pass
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data)
        shutil.copymode(os.path.join(source_root, path), target)
        written.append(target)
    return written


def make_handout(root, removed, out):
    topics = course_topics(root)
    unknown = [topic for topic in removed if topic not in topics]
    if unknown:
        raise TopicError("no such topic: %s (make topics lists them)" % " ".join(unknown))
    if os.path.exists(out) and os.listdir(out):
        raise TopicError("%s exists and is not empty" % out)
    # The teacher's held-out tests stay with the solution.
    files = [path for path in tree_files(root)
             if path != HANDOUT_NOTE and not path.startswith(PRIVATE + os.sep)]
    sync(root, out, files, handout_contents(root, removed))
    with open(os.path.join(out, HANDOUT_NOTE), "w") as note:
        note.write("A handout: the bodies of these topics are to be written (each stub says\n"
                   "\"not written yet: <topic>\"): %s\n" % " ".join(removed))
    return files
