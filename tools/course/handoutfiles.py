"""The files a handout was made with, kept in it (.handout-files, a line "sha256  path" per
file, as sha256sum writes it), so that make handin can tell the student which files of theirs it
leaves out: a file of their own, or a change to a file that is not theirs to write. A hand-in
holds only the files the handout names; grading builds them into the teacher's tree, where
neither exists."""

import hashlib
import os

MANIFEST = ".handout-files"
# What a student's tree holds beside the handout's files, and nobody hands in: build folders
# (build* or any holding CMake's cache), installed packages, git's own, Python's caches,
# editors' backups.
SKIPPED_FOLDERS = (".git", "node_modules", "__pycache__")


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def write_manifest(out, files):
    """Writes the manifest of the handout in out: its files as written there, links left
    out (their target is listed as itself)."""
    lines = []
    for path in sorted(files):
        full = os.path.join(out, path)
        if os.path.isfile(full) and not os.path.islink(full):
            lines.append("%s  %s\n" % (digest(full), path))
    with open(os.path.join(out, MANIFEST), "w") as manifest:
        manifest.writelines(lines)


def read_manifest(root):
    """{path: sha256} of the handout's files, or None where the handout has no manifest."""
    try:
        with open(os.path.join(root, MANIFEST)) as manifest:
            lines = manifest.read().splitlines()
    except OSError:
        return None
    return {path: sum_ for sum_, _, path in (line.partition("  ") for line in lines) if path}


def skipped(name):
    return name.endswith("~") or (name.startswith(".") and name.endswith(".swp"))


def not_handed_in(root, handed_in, generated):
    """([files of the student's own], [files of the handout changed]) that a hand-in of the
    handed_in paths leaves out; generated: the handout's own notes and archives, never
    named. Both empty where the handout has no manifest."""
    original = read_manifest(root)
    if original is None:
        return [], []
    keep = set(handed_in) | set(generated) | {MANIFEST}
    own = []
    for directory, folders, names in os.walk(root):
        folders[:] = sorted(
            folder for folder in folders
            if folder not in SKIPPED_FOLDERS and not folder.startswith("build")
            and not os.path.exists(os.path.join(directory, folder, "CMakeCache.txt")))
        for name in sorted(names):
            path = os.path.relpath(os.path.join(directory, name), root)
            if path not in original and path not in keep and not skipped(name):
                own.append(path)
    changed = [path for path, sum_ in sorted(original.items())
               if path not in keep and os.path.isfile(os.path.join(root, path))
               and digest(os.path.join(root, path)) != sum_]
    return own, changed
