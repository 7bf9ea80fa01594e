"""A course's tools (docs/teaching.md): the topics marked in the kernel's sources, the
handouts made from them, the check that every handout fails where it should, and grading.

  markers   the marked bodies of a source, and a source without some of them
  weights   tests/grading/topics.txt: each topic's points, the topics it builds on, its tests
  trees     the files of a checkout, those a handout holds, and copying a tree file by file
  leaks     a removed body shown elsewhere in a handout's tree
  assignment a handout's ASSIGNMENT.md and the note atop its README
  handouts  making a handout, and its note HANDOUT
  handin    a student's archive of the files they write (make handin)
  topictests make test TOPICS=: just some topics' host test cases
  hosttests running a build's GoogleTest programs case by case
  check     every topic's handout built with the host tests (tools_handouts)
  grade     points by topic from a build's tests
  bundle    the autograder bundle that course platforms run (make autograder)
  autograde the bundle's side: a platform's submission graded within its time limit
  classroom the class repositories' workflow, and the points as its run's summary
"""


class TopicError(Exception):
    """A mistake in the markers, the weights file or a command's arguments: shown as it is."""
