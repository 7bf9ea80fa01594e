"""Points by topic from a build's tests: build/grade/results.json and results.xml."""

import os
import subprocess
import xml.etree.ElementTree as ElementTree
import json

from course.hosttests import HostTests, gtest_cases, split_test
from course.weights import read_weights


def grade(root, build, jobs):
    """Runs the build's tests and grades them by topic; writes build/grade/results.json and
    build/grade/results.xml. Returns the results."""
    out = os.path.join(os.path.abspath(build), "grade")
    os.makedirs(out, exist_ok=True)
    junit = os.path.join(out, "ctest.xml")
    subprocess.run(["ctest", "-j", str(jobs), "--output-junit", junit], cwd=build)
    ctest_results = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        status = case.get("status", "")
        output = "".join(element.text or "" for element in case.iter("system-out"))
        failed = case.find("failure") is not None or status not in ("run", "")
        ctest_results[case.get("name")] = (not failed and status != "notrun", output)
    commands = HostTests(build).commands()
    topics = read_weights(root)
    tests = []
    graded = set()
    table = []
    for topic in topics:
        items = []
        for test in topic.tests:
            name, pattern = split_test(test)
            graded.add(name)
            if pattern is None:
                passed, output = ctest_results.get(name, (False, "not run"))
                items.append((name, passed, output))
            else:
                cases = gtest_cases(commands.get(name, []), pattern, out, name) \
                    if commands.get(name) else {}
                if not cases:
                    items.append((test, False, "no such test in this build"))
                for case, (passed, output) in sorted(cases.items()):
                    items.append(("%s:%s" % (name, case), passed, output))
        share = topic.points / len(items) if items else 0
        passed_count = 0
        for name, passed, output in items:
            passed_count += passed
            tests.append({"name": "%s: %s" % (topic.name, name), "score": share if passed else 0,
                          "max_score": share, "output": output[-4000:]})
        table.append((topic.name, passed_count, len(items), share * passed_count, topic.points))
    for name, (passed, output) in sorted(ctest_results.items()):
        if name not in graded:
            tests.append({"name": "ungraded: %s" % name, "score": 0, "max_score": 0,
                          "output": ("passed\n" if passed else "FAILED\n") + output[-4000:]})
    results = {"score": round(sum(test["score"] for test in tests), 2),
               "max_score": sum(topic.points for topic in topics),
               "tests": [dict(test, score=round(test["score"], 2),
                              max_score=round(test["max_score"], 2)) for test in tests]}
    with open(os.path.join(out, "results.json"), "w") as data:
        json.dump(results, data, indent=1)
    write_junit(os.path.join(out, "results.xml"), tests)
    print()
    print("%-24s %12s %14s" % ("topic", "tests passed", "points"))
    for name, passed, count, score, points in table:
        print("%-24s %5d of %-4d %6.1f of %-5g" % (name, passed, count, score, points))
    print("%-24s %12s %6.1f of %-5g" % ("total", "", results["score"], results["max_score"]))
    print("Written: %s, %s" % (os.path.join(out, "results.json"), os.path.join(out, "results.xml")))
    return results


def write_junit(path, tests):
    suite = ElementTree.Element("testsuite", name="grade", tests=str(len(tests)),
                                failures=str(sum(1 for test in tests
                                                 if test["score"] < test["max_score"])))
    for test in tests:
        topic, _, name = test["name"].partition(": ")
        case = ElementTree.SubElement(suite, "testcase", classname=topic, name=name)
        if test["score"] < test["max_score"]:
            failure = ElementTree.SubElement(case, "failure", message="failed")
            failure.text = test["output"]
        ElementTree.SubElement(case, "system-out").text = test["output"]
    ElementTree.ElementTree(suite).write(path, encoding="unicode", xml_declaration=True)
