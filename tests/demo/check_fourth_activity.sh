#!/bin/sh
# Checks that the tests follow the kernel demo: copies the checkout's committed state, adds a
# fourth activity to the demo the way docs/ARCHITECTURE.md ("How to add an activity") says,
# builds the copy and runs every test that boots the kernel. Only the demo's own test may
# fail, and its message must point to the demo's table; with the table updated, it passes.
# Takes a build and a test run: not part of make test.
#
# usage: tests/demo/check_fourth_activity.sh [FOLDER]   (FOLDER: where the copy goes; a
# temporary folder if none)
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
copy=${1:-$(mktemp -d)/checkout}
mkdir -p "$copy"
git -C "$root" archive HEAD | tar -x -C "$copy"
# The web page's packages as they are installed here: the copy runs no npm.
[ -d "$root/web/node_modules" ] && ln -s "$root/web/node_modules" "$copy/web/node_modules"

# A fourth activity as the docs say: a stack of its own with a guard page, constructed in main
# (Hello wakes itself), its destructor joining it.
python3 - "$copy/main/mainPre.cc" <<'PYTHON'
import sys
path = sys.argv[1]
source = open(path).read()
for old, new in (
        ("KERNEL_STACK(stack1, STACK_SIZE);\n",
         "KERNEL_STACK(stack1, STACK_SIZE);\nKERNEL_STACK(stack2, STACK_SIZE);\n"),
        ('    Hello caesar("Caesar", out, stack1 + STACK_SIZE, 10);\n',
         '    Hello caesar("Caesar", out, stack1 + STACK_SIZE, 10);\n'
         '    Hello dora("Dora", out, stack2 + STACK_SIZE, 3);\n')):
    if old not in source:
        sys.exit("main/mainPre.cc changed: %r is not there" % old)
    source = source.replace(old, new)
open(path, "w").write(source)
PYTHON

cd "$copy"
SKIP_SETUP=1 make build >build.log 2>&1 || { tail -30 build.log; exit 1; }
# Every test that boots the kernel image, its gdb test image or the boot CD.
set +e
(cd build && ctest -j 2 --output-on-failure \
    -R '^(emu_|tools_gdb|tools_iso|tools_bochs|tools_run_quit|tools_multiboot|web_)' \
    >../ctest.log 2>&1)
set -e
failed=$(sed -n 's/^[[:space:]]*[0-9]* - \([A-Za-z0-9_]*\) (.*$/\1/p' ctest.log | sort | tr '\n' ' ')
echo "failed: ${failed:-none}"
if [ "$failed" != "emu_kernel " ]; then
    echo "check_fourth_activity: expected only emu_kernel to fail (see $copy/ctest.log)" >&2
    exit 1
fi
if ! grep -q "tests/emu/kernel_demo.py" ctest.log; then
    echo "check_fourth_activity: emu_kernel's message does not point to the table" >&2
    exit 1
fi
grep -m1 -A1 "^expected: " ctest.log

# The table updated as the docs say: the demo's test passes again.
python3 - tests/emu/kernel_demo.py <<'PYTHON'
import sys
path = sys.argv[1]
source = open(path).read()
old = '    ("Caesar", 10, "stack1"),\n'
if old not in source:
    sys.exit("the table changed: %r is not there" % old)
open(path, "w").write(source.replace(old, old + '    ("Dora", 3, "stack2"),\n'))
PYTHON
(cd build && ctest --output-on-failure -R '^emu_kernel$' >../ctest-table.log 2>&1) || {
    echo "check_fourth_activity: emu_kernel fails with the table updated (see $copy/ctest-table.log)" >&2
    exit 1
}
echo "check_fourth_activity: only the demo's own test failed, pointing to its table;"
echo "with the table updated it passes."
