"""The sandbox that a submission's build and programs run in (bubblewrap).

Inside, the processes see the system's programs and libraries read-only, the grading tree's
sources read-only and the folders they are given to write; nothing of the teacher's checkout,
of the grader or of other submissions, no network, no other processes. They run under a user
of their own (user 65534, without capabilities) in a session of their own, and end with the
grader: the sandbox is a process namespace whose first process is bubblewrap's, so ending it
ends everything started inside.
"""

import os
import shutil
import subprocess

from course import TopicError

# What a build and the test programs read of the system.
SYSTEM = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc")
USER = "65534"
# What a sandbox's /tmp holds at most: a test program needs none of it.
SCRATCH = 64 * 1024 * 1024


def available():
    """None where bubblewrap runs here, else why not."""
    program = shutil.which("bwrap")
    if program is None:
        return "bubblewrap (bwrap) is not installed: tools/setup installs it (Debian: bubblewrap)"
    probe = subprocess.run(command(["true"], [], [], "/"), capture_output=True, text=True)
    if probe.returncode != 0:
        return ("bubblewrap cannot make a sandbox here (%s): user namespaces may be off "
                "(sysctl kernel.unprivileged_userns_clone=1)" % probe.stderr.strip())
    return None


def command(argv, readable, writable, cwd, hidden=(), emptied=(), environment=None,
            scratch=SCRATCH):
    """The command that runs argv in a sandbox: readable and writable folders bound at their
    own paths, hidden files (readable ones' files) replaced by an empty one and emptied
    folders by an empty folder, cwd its working folder, /tmp a scratch folder of at most
    scratch bytes."""
    # The scratch folder lives in memory: unbounded, files written there would fill it.
    sandbox = ["bwrap", "--unshare-all", "--die-with-parent", "--new-session",
               "--uid", USER, "--gid", USER, "--cap-drop", "ALL",
               "--proc", "/proc", "--dev", "/dev", "--size", str(scratch), "--tmpfs", "/tmp",
               "--clearenv"]
    for folder in SYSTEM:
        if os.path.exists(folder):
            kind = "--ro-bind" if not os.path.islink(folder) else "--symlink"
            sandbox += [kind, os.readlink(folder) if kind == "--symlink" else folder, folder]
    for folder in readable:
        sandbox += ["--ro-bind", folder, folder]
    for folder in writable:
        sandbox += ["--bind", folder, folder]
    for path in hidden:
        if os.path.exists(path):
            sandbox += ["--ro-bind", "/dev/null", path]
    for folder in emptied:
        if os.path.isdir(folder):
            sandbox += ["--tmpfs", folder, "--remount-ro", folder]
    variables = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": "/tmp", "TMPDIR": "/tmp",
                 "LANG": "C.UTF-8"}
    variables.update(environment or {})
    for name, value in sorted(variables.items()):
        sandbox += ["--setenv", name, value]
    return sandbox + ["--chdir", cwd, "--"] + list(argv)


def require(allow_unsandboxed):
    """Refuses to go on without a sandbox, unless the teacher allowed it: then says so loudly.
    Returns whether there is one."""
    reason = available()
    if reason is None:
        return True
    if not allow_unsandboxed:
        raise TopicError("no sandbox for the submissions' code: %s.\nGrading runs a student's "
                         "code; --unsandboxed (make grade UNSANDBOXED=1) runs it with the "
                         "grader's rights, for code that you trust." % reason)
    banner = "!" * 78
    print("%s\nWARNING: grading WITHOUT a sandbox (%s).\nThe submissions' code runs with this "
          "user's rights: it can read and change\nanything this user can, the weights, the "
          "private tests and the grader included.\n%s" % (banner, reason, banner), flush=True)
    return False
