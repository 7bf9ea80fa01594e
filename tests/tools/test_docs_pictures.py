"""The pictures in docs/ against what `make docs` draws from this build's kernel image: the two
frames must be the committed ones, and the drawing must still work on the image whatever code
it holds. The frames hold the structures' offsets and no address, so they are the same in every
build; the memory map's addresses move with every line of code and every global, so its
committed copy is compared only by `make docs-check`, against the default build (the continuous
integration runs it), never here: a student's new code would otherwise fail this test."""

import os
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import docs_pictures

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(ROOT, "docs")
IMAGE = os.environ.get("KERNEL_IMAGE", "build/kernel")
FRAMES = ("interrupt-frame.svg", "switch-frame.svg")
SVG = "{http://www.w3.org/2000/svg}"


class DocsPictures(unittest.TestCase):
    def test_every_picture_is_drawn_from_the_image(self):
        with tempfile.TemporaryDirectory(prefix="docs-pictures-") as folder:
            self.assertEqual(sorted(docs_pictures.draw(IMAGE, folder)),
                             sorted(docs_pictures.PICTURES))
            for name in docs_pictures.PICTURES:
                with self.subTest(picture=name):
                    root = ElementTree.parse(os.path.join(folder, name)).getroot()
                    self.assertEqual(root.tag, SVG + "svg")
                    self.assertTrue(root.findtext(SVG + "title"))

    def test_committed_frames_are_what_the_image_draws(self):
        stale = docs_pictures.stale(IMAGE, DOCS, FRAMES)
        self.assertEqual(stale, [], "stale pictures in docs/, not what %s draws: %s (make docs "
                         "draws them anew)" % (IMAGE, ", ".join(stale)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
