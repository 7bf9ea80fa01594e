"""A handout's assignment page, ASSIGNMENT.md: for each topic the files and functions to write,
the tests that check them, the points, the command that runs just those tests, and the
teacher's own text (tests/grading/assignment/<topic>.md, or a default); and the note at the top
of the handout's README that points to it."""

import os
import re

from course.markers import BEGIN, markers
from course.weights import read_weights

ASSIGNMENT = "ASSIGNMENT.md"
ANSWERS = "ANSWERS.md"
TEXTS = os.path.join("tests", "grading", "assignment")
DEFAULT_TEXT = ("Write the bodies marked below so that the topic's tests pass. Keep every "
                "function's name and signature as they are; helpers of your own are welcome "
                "in the same file.")


def to_write(root, removed):
    """{topic: [(path, function or None for the topic's own helpers at file scope)]} of the
    bodies a handout of the removed topics replaces, in the sources' order."""
    found = {topic: [] for topic in removed}
    for path, bodies in sorted(markers(root).items()):
        with open(os.path.join(root, path)) as source:
            text = source.read()
        for topic, first, _ in bodies:
            if topic not in found:
                continue
            lines = text.splitlines(keepends=True)
            if not BEGIN.match(lines[first]).group(1):
                found[topic].append((path, None))
            else:
                found[topic].append((path, enclosing_function("".join(lines[:first]))))
    return found


CONTROL = {"if", "for", "while", "switch", "catch"}


def open_braces(text):
    """The places of the braces still open at the text's end, the innermost first."""
    depth, found = 0, []
    for place in range(len(text) - 1, -1, -1):
        if text[place] == "}":
            depth += 1
        elif text[place] == "{":
            if depth == 0:
                found.append(place)
            else:
                depth -= 1
    return found


def function_brace(before):
    """The brace that opens the function a marker stands in: the innermost open brace after
    a parameter list that no if, for, while or switch owns."""
    for brace in open_braces(before):
        head = re.sub(r"(\s|\b(const|override|final|noexcept)\b)*$", "", before[:brace])
        if not head.endswith(")"):
            continue
        word = re.search(r"(\w+)\s*\($", before[:matching_open(head, len(head) - 1) + 1])
        if word and word.group(1) not in CONTROL:
            return brace
    return before.rfind("{")


def matching_open(text, close):
    depth = 0
    for place in range(close, -1, -1):
        if text[place] == ")":
            depth += 1
        elif text[place] == "(":
            depth -= 1
            if depth == 0:
                return place
    return 0


def enclosing_function(before):
    """The signature of the function whose body holds the end of the text before a marker, as
    written there, on one line, in Markdown; a member defined in its class names the class."""
    brace = function_brace(before)
    close = before.rfind(")", 0, brace)
    depth, start = 0, close
    while start > 0:
        if before[start] == ")":
            depth += 1
        elif before[start] == "(":
            depth -= 1
            if depth == 0:
                break
        start -= 1
    line_start = before.rfind("\n", 0, start) + 1
    signature = " ".join(before[line_start:close + 1].split())
    name = re.findall(r"[\w:~]+(?=\()", signature)
    if name and "::" not in name[0]:
        classes = re.findall(r"^(?:template\s*<[^>]*>\s*)?class\s+(\w+)", before, re.MULTILINE)
        if classes:
            return "`%s` in class `%s`" % (signature, classes[-1])
    return "`%s`" % signature


def teacher_text(root, topic):
    try:
        with open(os.path.join(root, TEXTS, topic + ".md")) as text:
            return text.read().strip()
    except OSError:
        return DEFAULT_TEXT


def test_command(topics):
    return 'make test TOPICS="%s"' % " ".join(topics) if len(topics) > 1 \
        else "make test TOPICS=%s" % topics[0]


def assignment_page(root, removed, answers):
    """The text of ASSIGNMENT.md for a handout of the removed topics (in the course's order)."""
    weights = {topic.name: topic for topic in read_weights(root)}
    writing = to_write(root, removed)
    total = sum(weights[topic].points for topic in removed if topic in weights)
    lines = [
        "# Assignment: %s" % ", ".join(removed),
        "",
        "This tree is a handout: the kernel is whole but for the bodies of %s. Each of "
        "them is a stub that says \"not written yet: <topic>\" when it runs: on the blue "
        "screen and the terminal under `make run`, in the failing test under `make test`."
        % ("the topic " + removed[0] if len(removed) == 1
           else "these topics: " + ", ".join(removed)),
        "",
        "Points: %g in all. Run just your topics' tests (seconds, after the first build):"
        % total,
        "",
        "    " + test_command(removed),
        "",
        "`make topics` lists your topics and which still have a stub; `make run` boots the "
        "kernel; `make test` runs every test; `make handin` writes the archive you hand in.",
        "",
    ]
    for topic in removed:
        weight = weights.get(topic)
        lines += ["## %s (%g points)" % (topic, weight.points if weight else 0), "",
                  teacher_text(root, topic), "", "To write:", ""]
        for path, function in writing.get(topic, []):
            if function is None:
                lines.append("- `%s`: the topic's helpers at file scope were taken out; "
                             "write your own where you need them" % path)
            else:
                lines.append("- `%s`: %s" % (path, function))
        lines += ["", "Checked by: " + (", ".join("`%s`" % test for test in weight.tests)
                                        if weight else "no test"),
                  "", "    " + test_command([topic]), ""]
        if weight and weight.after:
            lines += ["It builds on %s: its tests run that code too, so a stub there fails "
                      "them as well." % ", ".join(weight.after), ""]
    if answers:
        asked = [topic for topic in removed if topic not in answers_without_questions(root,
                                                                                   removed)]
        lines += ["## Answers", "",
                  ("Write your answers to the questions above in `%s`, under each topic's "
                   "heading" % ANSWERS if asked else
                   "Write in `%s`, under each topic's heading, what your code does and why "
                   "it is written so" % ANSWERS)
                  + "; `make handin` hands it in with your code.", ""]
    lines += ["## Handing in", "",
              "    make handin", "",
              "writes `handin.tar.gz` with the files you write%s; it says what it holds. Hand "
              "in that file." % (" and `%s`" % ANSWERS if answers else ""), ""]
    return "\n".join(lines)


def answers_without_questions(root, removed):
    """The topics without a teacher's text of their own, which can ask no question."""
    return [topic for topic in removed
            if not os.path.exists(os.path.join(root, TEXTS, topic + ".md"))]


def answers_template(removed):
    lines = ["# Answers", ""]
    for topic in removed:
        lines += ["## %s" % topic, "", "", ""]
    return "\n".join(lines)


def readme_with_note(readme, removed):
    """The README with a note at its top: this is a handout, and ASSIGNMENT.md says what to
    write."""
    note = ("> **This is a handout.** The bodies of %s are yours to write: "
            "[ASSIGNMENT.md](ASSIGNMENT.md) names the files and functions, the tests that "
            "check them and how to hand in. The rest of this README describes the kernel "
            "as it is once they are written.\n\n" % ", ".join(removed))
    return note + readme
