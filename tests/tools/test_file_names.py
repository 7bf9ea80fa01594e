"""No two paths of the source tree may differ only by case: on the default file systems of
macOS and Windows one would overwrite the other at checkout.

usage: test_file_names.py SOURCE_DIR
The paths are git's tracked and not-ignored files; without git (a tarball) a walk of the tree
that leaves out build folders. Folders count too: `Device/x` clashes with `device/y`.
"""

import os
import subprocess
import sys
import unittest

ROOT = None


def git_paths(root):
    """The checkout's files as git knows them, or None when root is no git checkout."""
    try:
        result = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return [path for path in result.stdout.decode("utf-8", "surrogateescape").split("\0")
            if path]


def walked_paths(root):
    paths = []
    for folder, folders, files in os.walk(root):
        # Hidden folders (.git) and build folders (CMake's cache marks them) are no sources.
        folders[:] = [name for name in folders if not name.startswith(".")
                      and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))]
        relative = os.path.relpath(folder, root)
        paths += [os.path.normpath(os.path.join(relative, name)) for name in files]
    return paths


def case_clashes(paths):
    """Groups of distinct paths (files or their folders) that are equal ignoring case."""
    by_folded = {}
    for path in paths:
        parts = path.replace(os.sep, "/").split("/")
        for length in range(1, len(parts) + 1):
            prefix = "/".join(parts[:length])
            by_folded.setdefault(prefix.casefold(), set()).add(prefix)
    return sorted(sorted(group) for group in by_folded.values() if len(group) > 1)


class FileNames(unittest.TestCase):
    def test_the_clash_finder_sees_files_and_folders(self):
        self.assertEqual(case_clashes(["a/PanicGate.cc", "a/panicGate.cc", "a/Gate.h"]),
                         [["a/PanicGate.cc", "a/panicGate.cc"]])
        self.assertEqual(case_clashes(["Device/x.cc", "device/y.cc"]), [["Device", "device"]])
        self.assertEqual(case_clashes(["a/b.cc", "b/b.cc"]), [])

    def test_no_two_paths_differ_only_by_case(self):
        paths = git_paths(ROOT)
        if paths is None:
            paths = walked_paths(ROOT)
        self.assertIn("CMakeLists.txt", paths)
        self.assertEqual(case_clashes(paths), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: test_file_names.py SOURCE_DIR")
    ROOT = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FileNames)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
