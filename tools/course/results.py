"""The results of a grading: each case's points, results.json (the format that common course
autograders read), results.xml (JUnit), the table by topic and a batch's grades.csv.

Points are counted in hundredths, as whole numbers: a part's points are shared among its cases
so that the shares add up to them exactly (the first cases in the fixed order get a hundredth
more where the points do not divide evenly), and so every total is exact.
"""

import csv
import json
import os
import xml.etree.ElementTree as ElementTree

KEPT = 4000


class Case:
    def __init__(self, topic, name, status, output, visibility="visible", cents=0):
        self.topic = topic
        self.name = name
        self.status = status
        self.output = output
        self.visibility = visibility
        self.cents = cents

    @property
    def scored(self):
        return self.cents if self.status == "passed" else 0


def shares(points, count):
    """A part's points, in hundredths, shared among count cases: they add up exactly."""
    cents = round(points * 100)
    if count == 0:
        return []
    base, more = divmod(cents, count)
    return [base + 1 if index < more else base for index in range(count)]


def part_cases(topic, part, outcomes):
    """The cases of one part of a topic from [(name, status, output)] in the fixed order."""
    return [Case(topic.name, name, status, output, part.visibility, cents)
            for (name, status, output), cents in zip(outcomes, shares(part.points,
                                                                      len(outcomes)))]


def table(topics, cases):
    """[(topic, passed, count, scored, points)] in hundredths, for the graded topics."""
    rows = []
    for topic in topics:
        own = [case for case in cases if case.topic == topic.name]
        rows.append((topic.name, sum(case.status == "passed" for case in own), len(own),
                     sum(case.scored for case in own), sum(case.cents for case in own)))
    return rows


def results_json(cases, ungraded, elapsed, output=""):
    tests = [{"name": "%s: %s" % (case.topic, case.name), "score": case.scored / 100,
              "max_score": case.cents / 100, "status": _platform_status(case.status),
              "visibility": case.visibility, "output": case.output[-KEPT:]} for case in cases]
    tests += [{"name": "ungraded: %s" % case.name, "score": 0, "max_score": 0,
               "status": _platform_status(case.status), "visibility": case.visibility,
               "output": ("%s\n%s" % (case.status, case.output))[-KEPT:]} for case in ungraded]
    results = {"score": sum(case.scored for case in cases) / 100,
               "max_score": sum(case.cents for case in cases) / 100,
               "execution_time": round(elapsed, 1), "visibility": "visible",
               "stdout_visibility": "hidden", "tests": tests}
    if output:
        results["output"] = output[-KEPT:]
    return results


def _platform_status(status):
    # Autograders know "passed" and "failed"; a skipped test failed nothing.
    return "failed" if status == "failed" else "passed"


def write(out, cases, ungraded, elapsed, output=""):
    """Writes results.json and results.xml into out; returns the results."""
    results = results_json(cases, ungraded, elapsed, output)
    with open(os.path.join(out, "results.json"), "w") as data:
        json.dump(results, data, indent=1)
    write_junit(os.path.join(out, "results.xml"), cases, ungraded)
    return results


def write_junit(path, cases, ungraded):
    everything = list(cases) + list(ungraded)
    suite = ElementTree.Element(
        "testsuite", name="grade", tests=str(len(everything)),
        failures=str(sum(case.status == "failed" for case in everything)),
        skipped=str(sum(case.status == "skipped" for case in everything)))
    for case in everything:
        graded = case in cases
        element = ElementTree.SubElement(suite, "testcase",
                                         classname=case.topic if graded else "ungraded",
                                         name=case.name)
        if case.status == "failed":
            ElementTree.SubElement(element, "failure", message="failed").text = \
                case.output[-KEPT:]
        elif case.status == "skipped":
            ElementTree.SubElement(element, "skipped")
        ElementTree.SubElement(element, "system-out").text = case.output[-KEPT:]
    ElementTree.ElementTree(suite).write(path, encoding="unicode", xml_declaration=True)


def show_table(rows):
    lines = ["%-24s %12s %16s" % ("topic", "tests passed", "points")]
    for name, passed, count, scored, points in rows:
        lines.append("%-24s %5d of %-4d %7s of %-6s" % (name, passed, count, _points(scored),
                                                       _points(points)))
    lines.append("%-24s %12s %7s of %-6s" % ("total", "", _points(sum(row[3] for row in rows)),
                                            _points(sum(row[4] for row in rows))))
    return "\n".join(lines)


def _points(cents):
    return ("%d.%02d" % divmod(cents, 100)).rstrip("0").rstrip(".")


def write_grades(path, graded, topics):
    """grades.csv: a row per submission, its name, total and each topic's points."""
    graded_topics = {row[0] for _, rows in graded for row in rows}
    topics = [topic for topic in topics if topic.name in graded_topics]
    with open(path, "w", newline="") as data:
        writer = csv.writer(data)
        writer.writerow(["submission", "total"] + [topic.name for topic in topics])
        for name, rows in graded:
            scored = {row[0]: row[3] for row in rows}
            writer.writerow([name, _points(sum(scored.values()))]
                            + [_points(scored[topic.name]) if topic.name in scored else ""
                               for topic in topics])
