"""A class's repositories on a CI service: the workflow that grades each push of a handout's
repository (tools/course/classroom-workflow.yml, a handout's .github/workflows/grade.yml), and
the points of a results.json as the Markdown table that the run's summary shows."""

import json
import os
import shutil

WORKFLOW = os.path.join("tools", "course", "classroom-workflow.yml")
HANDOUT_WORKFLOW = os.path.join(".github", "workflows", "grade.yml")


def add_workflow(root, out):
    """Copies the workflow into the handout out; returns its path there, or None where the
    tree has no workflow to copy."""
    template = os.path.join(root, WORKFLOW)
    if not os.path.isfile(template):
        return None
    target = os.path.join(out, HANDOUT_WORKFLOW)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(template, target)
    return HANDOUT_WORKFLOW


def _points(value):
    return ("%.2f" % value).rstrip("0").rstrip(".")


def summary(results):
    """The Markdown of a results.json: a row per topic with its cases passed and points, the
    total, then each failed case's name."""
    topics = {}
    failed = []
    for test in results.get("tests", []):
        topic, _, case = test["name"].partition(": ")
        if topic == "ungraded":
            continue
        row = topics.setdefault(topic, [0, 0, 0.0, 0.0])
        row[0] += test.get("status") == "passed"
        row[1] += 1
        row[2] += test.get("score", 0)
        row[3] += test.get("max_score", 0)
        if test.get("status") == "failed":
            failed.append(test["name"])
    total = sum(row[3] for row in topics.values())
    lines = ["## Points: %s of %s" % (_points(results.get("score", 0)), _points(total)), "",
             "| topic | cases passed | points |", "| --- | ---: | ---: |"]
    for topic, (passed, count, score, points) in topics.items():
        lines.append("| %s | %d of %d | %s of %s |" % (topic, passed, count, _points(score),
                                                       _points(points)))
    if results.get("output"):
        lines += ["", "```", results["output"].strip(), "```"]
    if failed:
        lines += ["", "Failed: " + ", ".join("`%s`" % name for name in failed[:40])
                  + (" and %d more" % (len(failed) - 40) if len(failed) > 40 else "")]
    return "\n".join(lines) + "\n"


def summary_of(path):
    """The summary of the results file at path, and whether there was one to read."""
    try:
        with open(path) as data:
            return summary(json.load(data)), True
    except (OSError, ValueError) as error:
        return ("## Not graded\n\nNo results (%s): the grading step's log says why.\n"
                % error), False
