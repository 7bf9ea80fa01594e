#!/usr/bin/env python3
"""Takes PNG pictures of the images' screens in QEMU at their characteristic points.

    tools/screenshot.py [--build build] [--output docs]

kernel.png: the kernel's screen when main has returned (at haltAfterMain).
outputtest-*.png: the output test at the 1st, 2nd, 3rd and 6th of its waits (spinnerWait):
the colour table, the blinking columns, the V shapes and the blue screen. Each wait is
skipped (returned from at its first instruction): the picture is taken as the wait begins,
and the bar it would turn for seconds adds nothing to the next picture.

The pictures differ from run to run in the cursor and the blinking cells' phase.
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu"))

from harness import Machine  # noqa: E402

# Which wait of the output test shows what.
OUTPUTTEST_PICTURES = {
    1: "outputtest-colours.png",
    2: "outputtest-blinking-columns.png",
    3: "outputtest-v-shapes.png",
    6: "outputtest-blue-screen.png",
}


def save(machine, folder, name):
    path = os.path.abspath(os.path.join(folder, name))
    machine.screendump(path)
    print("  %s" % os.path.relpath(path))


def kernel(build, folder):
    with Machine(os.path.join(build, "kernel"), name="kernel") as machine:
        machine.run_to("haltAfterMain")
        save(machine, folder, "kernel.png")


def outputtest(build, folder):
    with Machine(os.path.join(build, "outputtest"), name="outputtest") as machine:
        machine.break_at("spinnerWait")
        for wait in range(1, max(OUTPUTTEST_PICTURES) + 1):
            machine.cont()
            if wait in OUTPUTTEST_PICTURES:
                save(machine, folder, OUTPUTTEST_PICTURES[wait])
            machine.skip_call()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build folder with the images (default: build)")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs"),
                        help="where the pictures go (default: docs)")
    arguments = parser.parse_args()
    os.makedirs(arguments.output, exist_ok=True)
    print("Screenshots from QEMU into %s/:" % os.path.relpath(arguments.output))
    kernel(arguments.build, arguments.output)
    outputtest(arguments.build, arguments.output)


if __name__ == "__main__":
    main()
