"""The autograder bundle (make autograder): a zip that a course platform unpacks once into a
container image and runs for each submission in a fresh copy of it.

At its root lie the platform's two entry points, setup.sh (installs what grading needs, then
builds the grading tree once) and run_autograder (grades the submission the platform put in
submission/ into results/results.json), and SETTINGS, what make autograder was told (the
assignment's topics, the platform's time limit); tree/ holds the teacher's tree that grades
it: the files that git tracks and a handout holds, plus the private tests. Nothing else goes
in: no build folder, no untracked file, no handout made inside the checkout, no text of the
assignment pages.
"""

import os
import stat
import zipfile

from course import TopicError
from course.markers import markers
from course.trees import HANDOUT_NOTE, git_files, handout_contents, is_checkout, never_handed_out
from course.weights import PRIVATE, WEIGHTS, read_grading_weights

TREE = "tree"
# NAME=value lines: the settings that run_autograder starts from (course.autograde).
SETTINGS = "SETTINGS"
# The entry points, kept with the tools that they call and copied to the bundle's root.
ENTRY_POINTS = ("setup.sh", "run_autograder")
ENTRY_FOLDER = os.path.join("tools", "course", "platform")


def bundle_files(root):
    """The teacher's tree as the bundle holds it: git's tracked files that a handout holds,
    and the private tests."""
    if not is_checkout(root):
        raise TopicError("%s is no git checkout: the bundle holds git's tracked files only"
                         % root)
    tracked = git_files(root, "--cached")
    handouts = sorted(os.path.dirname(path) for path in git_files(root, "--cached", "--others")
                      if os.path.basename(path) == HANDOUT_NOTE and "/" in path)
    private = PRIVATE.replace(os.sep, "/") + "/"
    chosen = []
    for path in tracked:
        in_build = any(part.startswith("build") for part in path.split("/")[:-1])
        if not never_handed_out(path, handouts) or (path.startswith(private) and not in_build):
            chosen.append(path)
    return chosen


def make_bundle(root, out, topics=None, settings=None):
    """Writes the bundle to out; returns the number of files in its tree.

    topics: the assignment's, which every submission is graded for (else those its HANDIN
    names). The tree then holds their stubs where the solution has their bodies, as the
    student's handout does, and the weights file names the files that hold them as the
    student's: so not even a submission's code that runs without a sandbox can read the
    model solution of what it is graded on. settings: AUTOGRADER_* values that the bundle's
    run_autograder starts from (course.autograde)."""
    files = bundle_files(root)
    contents = {}
    settings = dict(settings or {})
    if topics:
        known = [topic.name for topic in read_grading_weights(root)]
        unknown = [topic for topic in topics if topic not in known]
        if unknown:
            raise TopicError("no such topic: %s (make topics lists them)" % " ".join(unknown))
        contents = handout_contents(root, topics)
        found = markers(root)
        with open(os.path.join(root, WEIGHTS)) as weights:
            text = weights.read()
        text += "\n# The assignment's files, whose bodies this tree holds as stubs.\n"
        for topic in topics:
            paths = sorted(path for path, bodies in found.items()
                           if any(body[0] == topic for body in bodies))
            if paths:
                text += "files %s %s\n" % (topic, " ".join(paths))
        contents[WEIGHTS.replace(os.sep, "/")] = text
        settings["AUTOGRADER_TOPICS"] = " ".join(topics)
    out = os.path.abspath(out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    written = out + ".part"
    with zipfile.ZipFile(written, "w", zipfile.ZIP_DEFLATED) as bundle:
        for name in ENTRY_POINTS:
            _add(bundle, os.path.join(root, ENTRY_FOLDER, name), name)
        bundle.writestr(_info(SETTINGS, 0o644), "".join(
            "%s=%s\n" % item for item in sorted(settings.items())))
        for path in files:
            _add(bundle, os.path.join(root, path), "%s/%s" % (TREE, path), contents.get(path))
    os.replace(written, out)
    return len(files)


def _info(name, mode):
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _add(bundle, path, name, text=None):
    """Adds a file (or text in its place) with its mode, so that the tree's scripts stay
    executable when unzipped."""
    info = _info(name, 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644)
    if text is not None:
        bundle.writestr(info, text)
        return
    with open(path, "rb") as data:
        bundle.writestr(info, data.read())
