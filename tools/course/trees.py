"""The files of a checkout, a handout's tree, and copying a tree file by file."""

import fnmatch
import os
import shutil
import subprocess

from course import TopicError
from course.markers import markers, without
from course.weights import course_topics

# A handout says which topics it lacks here; its own tree has no solution to check.
HANDOUT_NOTE = "HANDOUT"
# The teacher's own, which no handout holds: the private tests, the texts of the assignment
# pages (a handout holds them as its ASSIGNMENT.md), the list of extra files.
TEACHERS_OWN = ("tests/grading/private/", "tests/grading/assignment/",
                "tests/grading/handout-extra.txt")
HANDOUT_EXTRA = "tests/grading/handout-extra.txt"


def is_checkout(root):
    return os.path.exists(os.path.join(root, ".git"))


def tree_files(root):
    """The files of the checkout as its developer has them: git's list (new files included)
    where there is one, else everything but build folders and installed packages. The
    handouts' check builds this tree; a handout takes handout_files."""
    if is_checkout(root):
        return git_files(root, "--cached", "--others", "--exclude-standard")
    found = []
    for directory, folders, names in os.walk(root):
        folders[:] = [folder for folder in folders
                      if not folder.startswith(("build", ".git")) and folder != "node_modules"]
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def git_files(root, *which):
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z"] + list(which),
                             capture_output=True, check=True).stdout
    names = [name for name in listing.decode().split("\0") if name]
    return sorted(set(name for name in names if os.path.isfile(os.path.join(root, name))))


def never_handed_out(path, handouts):
    """Whether a file stays out of every handout whatever lists it: the teacher's private
    tests and texts, what lies in a build folder, and what lies in another handout."""
    parts = path.split("/")
    if any(part.startswith("build") for part in parts[:-1]):
        return True
    if path.startswith(TEACHERS_OWN) or path == HANDOUT_NOTE:
        return True
    return any(path.startswith(folder + "/") for folder in handouts)


def is_build_folder(root, folder, cache):
    """Whether a folder of root, or one it lies in, is a build folder by its contents (CMake's
    cache), whatever its name."""
    while folder:
        if folder not in cache:
            cache[folder] = os.path.exists(os.path.join(root, folder, "CMakeCache.txt"))
        if cache[folder]:
            return True
        folder = os.path.dirname(folder)
    return False


def points_outside(root, path):
    """Whether path is a link to something outside root, which a handout must not copy."""
    full = os.path.join(root, path)
    if not os.path.islink(full):
        return False
    inside = os.path.relpath(os.path.realpath(full), os.path.realpath(root))
    return inside == ".." or inside.startswith(".." + os.sep)


def handout_files(root):
    """(the files a handout of root holds, the files of root it leaves out that the teacher may
    want in it: untracked files that git does not ignore, and links that point outside the
    tree). A handout holds only what git tracks, with the teacher's own files left out, plus
    what tests/grading/handout-extra.txt names (paths, or patterns with * and ?). Outside a
    checkout: the files of tree_files, with the same files left out. A link is handed out as a
    link where it points inside the tree; never the file outside it points to."""
    if is_checkout(root):
        candidates = git_files(root, "--cached")
        untracked = git_files(root, "--others", "--exclude-standard")
        everything = git_files(root, "--cached", "--others")
    else:
        candidates = tree_files(root)
        untracked, everything = [], candidates
    # A folder holding a handout's note is a handout made inside the checkout.
    handouts = sorted(os.path.dirname(path) for path in everything
                      if os.path.basename(path) == HANDOUT_NOTE and "/" in path)
    extra = read_extra(root)
    chosen = set(path for path in candidates if not never_handed_out(path, handouts))
    for path in everything:
        if not never_handed_out(path, handouts) and any(
                fnmatch.fnmatch(path, pattern) for pattern in extra):
            chosen.add(path)
    outside = set(path for path in chosen if points_outside(root, path))
    chosen -= outside
    # What stays out on purpose (the teacher's own, build folders, earlier handouts) is not
    # worth a word.
    builds = {}
    left_out = [path for path in untracked if path not in chosen and path not in outside
                and not never_handed_out(path, handouts)
                and not is_build_folder(root, os.path.dirname(path), builds)]
    return sorted(chosen), sorted(set(left_out) | outside)


def read_extra(root):
    """The patterns of tests/grading/handout-extra.txt, one a line, # for comments."""
    try:
        with open(os.path.join(root, HANDOUT_EXTRA)) as extra:
            lines = extra.read().splitlines()
    except OSError:
        return []
    return [line.split("#")[0].strip() for line in lines if line.split("#")[0].strip()]


def handout_contents(root, removed):
    """{path: new text} of every file that the handout of the removed topics changes."""
    changed = {}
    for path, bodies in markers(root).items():
        if any(topic in removed for topic, _, _ in bodies):
            with open(os.path.join(root, path)) as source:
                changed[path] = without(source.read(), removed)
    return changed


def sync(source_root, destination, files, contents):
    """Makes destination hold files as in source_root, with contents in place of some, and
    links as links: only what differs is written, so that a build there rebuilds only what
    changed. Returns the paths written."""
    written = []
    for path in files:
        target = os.path.join(destination, path)
        source = os.path.join(source_root, path)
        if os.path.islink(source) and path not in contents:
            # Relative, as the tree's other files are: a link by the checkout's own path would
            # lead a handout back into the solution.
            link = os.path.relpath(os.path.realpath(source),
                                   os.path.realpath(os.path.dirname(source)))
            if not (os.path.islink(target) and os.readlink(target) == link):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if os.path.lexists(target):
                    os.remove(target)
                os.symlink(link, target)
                written.append(target)
            continue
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
