"""Runs 32-bit x86 Linux programs: natively where the kernel can, otherwise
under qemu-i386.

Many x86-64 kernels execute 32-bit programs directly; others lack IA-32
support or the 32-bit loader. Whether a program runs natively is decided by
actually starting it once with "--probe" (every program built here exits 0
quickly on that, or, like the dialogue program, ignores the argument and
finishes on empty input). DIVISORS_RUN32=native or DIVISORS_RUN32=qemu
overrides the decision, e.g. to exercise the emulated path on a machine that
could run the programs natively.

Used as a module (command_prefix, runner_name) or as a command:
    python3 run32.py PROGRAM [ARGS...]
"""

import os
import shutil
import subprocess
import sys

QEMU = "qemu-i386"
_PROBE_TIMEOUT_SECONDS = 30
_decided = {}


def _qemu_prefix():
    path = shutil.which(QEMU)
    if path is None:
        sys.exit(f"run32: cannot run 32-bit x86 programs natively here and {QEMU} is not installed")
    return [path]


def _runs_natively(program):
    try:
        done = subprocess.run([program, "--probe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=_PROBE_TIMEOUT_SECONDS, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


def command_prefix(program):
    """Words to put before PROGRAM: [] for native, [qemu-i386] otherwise."""
    forced = os.environ.get("DIVISORS_RUN32", "")
    if forced == "native":
        return []
    if forced == "qemu":
        return _qemu_prefix()
    if forced:
        sys.exit(f"run32: DIVISORS_RUN32 must be 'native' or 'qemu', not {forced!r}")
    program = os.path.abspath(program)
    if program not in _decided:
        _decided[program] = [] if _runs_natively(program) else _qemu_prefix()
    return _decided[program]


def runner_name(program):
    prefix = command_prefix(program)
    return os.path.basename(prefix[0]) if prefix else "native"


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: run32.py PROGRAM [ARGS...]")
    program = argv[1]
    command = command_prefix(program) + [program] + argv[2:]
    print(f"run32: running via {runner_name(program)}", file=sys.stderr)
    return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
