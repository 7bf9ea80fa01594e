"""The pictures in docs/ are what `make docs` draws from the kernel image of this build: each is
drawn again into a fresh folder and compared with the committed one, and every picture that
differs is named. Addresses depend on the compiler and its options, so the build registers this
test only in the default configuration (GCC, no build type), the one the pictures come from."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DRAW = os.path.join(ROOT, "tools", "docs_pictures.py")
DOCS = os.path.join(ROOT, "docs")
IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")

# The drawing script's own list of pictures, loaded from its file.
_spec = importlib.util.spec_from_file_location("docs_pictures", DRAW)
_drawing = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_drawing)
PICTURES = _drawing.PICTURES


class DocsPictures(unittest.TestCase):
    def test_committed_pictures_are_what_the_build_draws(self):
        with tempfile.TemporaryDirectory(prefix="docs-pictures-") as folder:
            drawn = subprocess.run([sys.executable, DRAW, IMAGE, folder], capture_output=True,
                                   text=True)
            self.assertEqual(drawn.returncode, 0, drawn.stderr)
            stale = []
            for name in PICTURES:
                with open(os.path.join(folder, name)) as fresh:
                    expected = fresh.read()
                committed = os.path.join(DOCS, name)
                try:
                    with open(committed) as old:
                        same = old.read() == expected
                except FileNotFoundError:
                    same = False
                if not same:
                    stale.append(os.path.relpath(committed, ROOT))
        self.assertEqual(stale, [], "stale pictures, not what the build draws from %s: %s "
                         "(make docs draws them anew)" % (IMAGE, ", ".join(stale)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
