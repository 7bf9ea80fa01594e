"""A course's tools (docs/teaching.md): the topics marked in the kernel's sources, the
handouts made from them, the check that every handout fails where it should, and grading.

  markers   the marked bodies of a source, and a source without some of them
  weights   tests/grading/topics.txt: each topic's points, the topics it builds on, its tests
  trees     the files of a checkout, a handout's tree, and copying a tree file by file
  hosttests running a build's GoogleTest programs case by case
  check     every topic's handout built with the host tests (tools_handouts)
  grade     points by topic from a build's tests
"""


class TopicError(Exception):
    """A mistake in the markers, the weights file or a command's arguments: shown as it is."""
