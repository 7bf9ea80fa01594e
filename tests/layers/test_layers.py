"""The layers' order, read from the #include lines: a file includes headers of its own folder
and of the folders below it, never of one above. From the bottom up: machine, platform, device,
interrupts, thread, main; and inside the platform, its folders in the same way: processor, text,
boot, memory, interrupts, crash, framebuffer. What the platform calls upward it declares itself
(main, guardian, showFatalError, prepareFatalScreen), and what one of its folders calls in a
higher one (the halt, the fatal path's entry) is declared in the lower one, so those calls need
no include upward.

usage: test_layers.py SOURCE_ROOT
"""

import os
import re
import sys
import tempfile
import unittest

LAYERS = ("machine", "platform", "device", "interrupts", "thread", "main")
PLATFORM_FOLDERS = ("processor", "text", "boot", "memory", "interrupts", "crash", "framebuffer")

# The one include that runs upward, and why: machine/primitives.h declares the primitives and
# compiles the platform's definitions of them inline into their callers.
ALLOWED = {("machine/primitives.h", "platform/processor/primitives_impl.h")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".h", ".cc", ".S")

ROOT = None


def platform_folder(path):
    """The platform folder of a path inside the platform, such as platform/boot/boot.S."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "platform" else None


def wrong_way(root):
    """Every include in the layers' folders that reaches a higher layer, or no layer at all,
    and every include inside the platform that reaches a higher folder of it, or none."""
    problems = []
    for rank, layer in enumerate(LAYERS):
        for folder, _, files in sorted(os.walk(os.path.join(root, layer))):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                including = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    target = included.split("/")[0]
                    if (including, included) in ALLOWED:
                        continue
                    if target not in LAYERS:
                        problems.append("%s includes %s, which belongs to no layer"
                                        % (including, included))
                    elif LAYERS.index(target) > rank:
                        problems.append("%s (%s) includes %s from the higher layer %s"
                                        % (including, layer, included, target))
                    elif layer == target == "platform":
                        source, header = platform_folder(including), platform_folder(included)
                        if header not in PLATFORM_FOLDERS or source not in PLATFORM_FOLDERS:
                            problems.append("%s includes %s: a platform folder of no rank"
                                            % (including, included))
                        elif PLATFORM_FOLDERS.index(header) > PLATFORM_FOLDERS.index(source):
                            problems.append("%s (platform/%s) includes %s from the higher "
                                            "platform folder %s"
                                            % (including, source, included, header))
    return problems


class Layers(unittest.TestCase):
    def test_no_include_runs_upward(self):
        self.assertEqual(wrong_way(ROOT), [])

    def test_an_include_that_runs_upward_is_found(self):
        tree = {
            "machine/primitives.h": '#include "platform/processor/primitives_impl.h"\n',
            "platform/processor/primitives_impl.h": "",
            "device/Screen.cc": '#include "device/Screen.h"\n#include "machine/IOPort8.h"\n',
            "device/Timer.cc": '#include <stddef.h>\n  #  include "thread/Scheduler.h"\n',
            "thread/Scheduler.h": '#include "device/Screen.h"\n',
            "interrupts/Gate.S": '#include "tests/support.h"\n',
            "platform/processor/halt.h": "",
            "platform/crash/report.cc": '#include "platform/processor/halt.h"\n',
            "platform/boot/startup.cc": '#include "platform/crash/report.h"\n',
        }
        with tempfile.TemporaryDirectory() as root:
            for name, text in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as source:
                    source.write(text)
            self.assertEqual(wrong_way(root), [
                "platform/boot/startup.cc (platform/boot) includes platform/crash/report.h from "
                "the higher platform folder crash",
                "device/Timer.cc (device) includes thread/Scheduler.h from the higher layer "
                "thread",
                "interrupts/Gate.S includes tests/support.h, which belongs to no layer",
            ])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    ROOT = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Layers)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
