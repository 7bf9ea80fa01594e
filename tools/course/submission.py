"""A student's submission: a hand-in archive (.tar.gz, .tgz, .tar or .zip), or a folder, holding
the student's files at their paths from the tree's root (or a whole student tree), maybe inside
one folder of its own. Only the files asked for are read, as plain files: no link is followed,
nothing is unpacked to disk.
"""

import os
import tarfile
import zipfile
import zlib

from course import TopicError

# The hand-in's list of its topics, one line each; a whole handout tree names them in HANDOUT.
HANDIN = "HANDIN"
HANDOUT = "HANDOUT"
ANSWERS = "ANSWERS.md"
ARCHIVES = (".tar.gz", ".tgz", ".tar", ".zip")
# No student's file is larger: what is, is a mistake (a build folder's output, say).
LARGEST = 4 * 1024 * 1024
# What an archive may unpack to, and how many entries it may have: a whole student's tree with
# its build folders is far less. A small archive of zeros can unpack to terabytes, which
# reading it through would take hours.
UNPACKED = 1024 * 1024 * 1024
MEMBERS = 100000


def name_of(path):
    base = os.path.basename(os.path.normpath(path))
    for suffix in ARCHIVES:
        if base.endswith(suffix):
            return base[:-len(suffix)]
    return base


def is_submission(path):
    return os.path.isdir(path) or path.endswith(ARCHIVES)


class Submission:
    """The files of a submission, {path: bytes}, read from wanted paths only."""

    def __init__(self, path, known):
        """known: paths that a submission may hold, which tell where its tree's root is."""
        self.path = path
        if os.path.isdir(path):
            self._names = _folder_names(path)
        elif path.endswith(".zip"):
            self._names = _zip_names(path)
        elif path.endswith(ARCHIVES):
            self._names = _tar_names(path)
        else:
            raise TopicError("%s: neither a folder nor an archive (%s)"
                             % (path, ", ".join(ARCHIVES)))
        self._prefix = _prefix(self._names, set(known) | {HANDIN, HANDOUT, ANSWERS})

    def paths(self):
        """Every plain file's path from the tree's root."""
        return sorted(name[len(self._prefix):] for name in self._names
                      if name.startswith(self._prefix))

    def read(self, wanted):
        """{path: bytes} of the wanted paths that the submission holds."""
        present = set(self.paths())
        found = {}
        for path in wanted:
            if path in present:
                found[path] = self._read(self._prefix + path)
        return found

    def topics(self):
        """The topics the hand-in names (HANDIN), or the handout's that the tree was made from
        (HANDOUT's "topic <name>" lines); None where it names none."""
        notes = self.read([HANDIN, HANDOUT])
        if HANDIN in notes:
            return notes[HANDIN].decode(errors="replace").split()
        if HANDOUT in notes:
            topics = [line.split()[1] for line in notes[HANDOUT].decode(errors="replace")
                      .splitlines() if len(line.split()) == 2 and line.split()[0] == "topic"]
            return topics or None
        return None

    def _read(self, name):
        try:
            return self._read_plain(name)
        except (tarfile.TarError, zipfile.BadZipFile, zlib.error, EOFError, KeyError) as error:
            raise TopicError("%s: %s unreadable: %s" % (self.path, name, error))

    def _read_plain(self, name):
        if os.path.isdir(self.path):
            full = os.path.join(self.path, name)
            descriptor = os.open(full, os.O_RDONLY | os.O_NOFOLLOW)
            with os.fdopen(descriptor, "rb") as data:
                content = data.read(LARGEST + 1)
        elif self.path.endswith(".zip"):
            with zipfile.ZipFile(self.path) as archive:
                with archive.open(name) as data:
                    content = data.read(LARGEST + 1)
        else:
            with tarfile.open(self.path) as archive:
                data = archive.extractfile(archive.getmember(name))
                content = data.read(LARGEST + 1)
        if len(content) > LARGEST:
            raise TopicError("%s: %s is larger than %d bytes" % (self.path, name, LARGEST))
        return content


def _folder_names(root):
    names = []
    for directory, folders, files in os.walk(root):
        # A build folder, git's own files and installed packages are never a student's files;
        # links are not followed.
        folders[:] = [folder for folder in folders
                      if not folder.startswith(("build", ".git")) and folder != "node_modules"
                      and not os.path.islink(os.path.join(directory, folder))]
        for name in files:
            full = os.path.join(directory, name)
            if os.path.isfile(full) and not os.path.islink(full):
                names.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return names


def _zip_names(path):
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            _bounded(path, len(infos), sum(info.file_size for info in infos))
            return [info.filename for info in infos if not info.is_dir()
                    and _safe(info.filename) and (info.external_attr >> 28) != 0o12]
    except zipfile.BadZipFile as error:
        raise TopicError("%s: %s" % (path, error))


def _tar_names(path):
    try:
        with tarfile.open(path) as archive:
            names = []
            count = unpacked = 0
            # Entry by entry, so that an archive too large is refused as soon as it is.
            for member in archive:
                count += 1
                unpacked += member.size
                _bounded(path, count, unpacked)
                if member.isreg() and _safe(member.name):
                    names.append(member.name)
            return names
    except (tarfile.TarError, zlib.error, EOFError) as error:
        raise TopicError("%s: %s" % (path, error))


def _bounded(path, count, unpacked):
    if count > MEMBERS or unpacked > UNPACKED:
        raise TopicError("%s: the archive holds more than %d entries or %d MB: hand in the "
                         "files asked for (make handin), not a whole tree with its build"
                         % (path, MEMBERS, UNPACKED // (1024 * 1024)))


def _safe(name):
    parts = name.split("/")
    return not name.startswith("/") and ".." not in parts


def _prefix(names, known):
    """The folder that the tree's root is in: the top, or the one folder that holds everything
    (an archive of a folder), whichever holds more of the known paths."""
    tops = {name.split("/", 1)[0] for name in names}
    if len(tops) != 1 or not all("/" in name for name in names):
        return ""
    inner = tops.pop() + "/"
    at_top = len(known.intersection(names))
    inside = len(known.intersection(name[len(inner):] for name in names))
    return inner if inside > at_top else ""
