"""The leak check: a handout must not show a body it removed anywhere else in its tree, in the
docs, the benchmarks or other sources.

A body leaks where three of its lines in a row stand in a file of the handout, three lines
in a row there too. Lines are compared without their whitespace and without what marks them as
quoted (a comment's // or *, a patch's +, a quote's >), so that a body quoted in a document
with another indentation, or commented out, is still found; lines that say nothing of the
technique (a lone brace, "return;", a blank line) are skipped on both sides, so that they
neither make nor break a run. A file is read as it shows (course.filetext): the text of a web
page or a picture, a string's escapes decoded, a PNG's text chunks.

A copy with its variables renamed is found by its shape: the three lines with every name
numbered in the order it first appears, but for the language's words, the members reached
through -> . or :: and the functions called, which say what the code does to what. A shape
counts only where two such names stay in it: the shape of three assignments alone is any
code's, and that of a call after two assignments nearly so.
"""

import os
import re

from course.filetext import views
from course.markers import BEGIN, END, marked_bodies
from course.trees import handout_contents, handout_files
from course.weights import course_topics

# Three lines in a row: fewer would match any two statements that happen to be common, more
# would miss a body quoted with one line changed.
RUN = 3
# Lines that show no technique: with no letter or digit at all, or one of these.
TRIVIAL = {"return;", "break;", "continue;", "else", "else{", "}else{", "do{", "default:",
           "returnfalse;", "returntrue;", "returnnullptr;", "return0;", "public:", "private:"}
# What quotes a line: a comment's // /* * #, a quote's >, a patch's + or -, a line's number.
QUOTED = re.compile(r"^\s*(?://+|/\*+|\*+(?!=)|#+|>+|[+-](?=\s)|\d+[:|]?(?=\s))")
COMMENT_END = re.compile(r"\*+/\s*$")
TOKEN = re.compile(r"[A-Za-z_]\w*|\d+|->|::|\S")
# The language's words, which a renamed copy keeps.
KEYWORDS = set("""if else while for do switch case default return break continue goto new delete
    int unsigned signed char short long bool void float double auto const volatile static
    struct class sizeof nullptr true false this operator template typename""".split())


def unquoted(line):
    for _ in range(3):
        stripped = QUOTED.sub("", line, count=1)
        if stripped == line:
            break
        line = stripped
    return COMMENT_END.sub("", line)


def normal(line):
    """The line without its whitespace and quoting, or None where it is trivial."""
    compact = re.sub(r"\s+", "", unquoted(line))
    if not re.search(r"[A-Za-z0-9]", compact) or compact in TRIVIAL:
        return None
    return compact


def significant(lines):
    """[(line number from 1, normal text, its shape's line)] of the lines that are not
    trivial."""
    found = []
    for number, line in enumerate(lines, 1):
        compact = normal(line)
        if compact is not None:
            found.append((number, compact, shape_line(TOKEN.findall(unquoted(line)))))
    return found


def shape_line(tokens):
    """(the line's tokens with "$" for each name a copy may rename, those names in order, how
    many names that say what the code does stay)."""
    shaped, names, telling = [], [], 0
    for index, token in enumerate(tokens):
        if not (token[0].isalpha() or token[0] == "_") or token in KEYWORDS:
            shaped.append(token)
            continue
        before = tokens[index - 1] if index else ""
        after = tokens[index + 1] if index + 1 < len(tokens) else ""
        if before in ("->", ".", "::") or after in ("(", "::"):
            shaped.append(token)
            telling += 1
        else:
            shaped.append("$")
            names.append(token)
    return " ".join(shaped), names, telling


def shape(lines):
    """The shape of some lines: their tokens with the names numbered in the order they first
    appear, or None where fewer than two names that say what the code does stay in them."""
    if sum(telling for _, _, telling in lines) < 2:
        return None
    numbered = {}
    order = tuple(numbered.setdefault(name, len(numbered))
                  for _, names, _ in lines for name in names)
    return ("shape",) + tuple(text for text, _, _ in lines) + (order,)


def runs(lines):
    """{key of RUN lines in a row: the number of the first}: their normal text, and their
    shape."""
    kept = significant(lines)
    found = {}
    for index in range(len(kept) - RUN + 1):
        window = kept[index:index + RUN]
        found.setdefault(tuple(text for _, text, _ in window), window[0][0])
        shaped = shape([line for _, _, line in window])
        if shaped is not None:
            found.setdefault(shaped, window[0][0])
    return found


def file_runs(content):
    """The runs of a file's bytes as it shows (course.filetext.views): those of its text as it
    stands with their line numbers, and those its markup, escapes or chunks show, at line 1."""
    found = {}
    for number, view in enumerate(views(content)):
        for key, line in runs(view.splitlines()).items():
            found.setdefault(key, line if number == 0 else 1)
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
        if self.text[0] == "shape":
            shown = "the same code with other names: " + " / ".join(self.text[1:-1])
        else:
            shown = " / ".join(self.text)
        return ("%s:%d shows the body of topic %s (%s), which the handout removes: %s"
                % (self.path, self.line, self.topic, self.source, shown))


def read_bytes(path):
    try:
        with open(path, "rb") as data:
            return data.read()
    except OSError:
        return b""


def find_leaks(root, files, contents, removed, cache=None):
    """The leaks of the handout of the removed topics: root's files, with contents (as the
    handout writes them) in place of some. One leak per pair of body and file, at the run's
    first line. cache: {path: runs} of root's files, filled as they are read, for checking
    many handouts of one tree."""
    cache = {} if cache is None else cache
    bodies = {}
    for path in sorted(contents):
        text = read_bytes(os.path.join(root, path)).decode("utf-8", errors="replace")
        for key, topic in removed_runs(text, removed).items():
            bodies.setdefault(key, (topic, path))
    if not bodies:
        return []
    leaks = []
    for path in files:
        if os.path.islink(os.path.join(root, path)) and path not in contents:
            # A handout holds the link, to the file of the tree that is checked as itself.
            continue
        if path in contents:
            found = runs(contents[path].splitlines())
        else:
            if path not in cache:
                cache[path] = file_runs(read_bytes(os.path.join(root, path)))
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
