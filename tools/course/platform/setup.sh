#!/bin/sh
# The bundle's setup: run once by the course platform, as root, when it builds the container
# image (Ubuntu 22.04 or Debian 12) from the unpacked bundle. Installs through apt the Debian
# packages that grading needs and are not installed yet (nothing from anywhere else), then
# builds the grading tree once, so that each submission rebuilds only what its files change.
# usage: setup.sh [--check]: --check only names the missing packages, and fails if there are.
# Exits non-zero where a package could not be installed or the tree does not build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# The host tests' build (CMake, Ninja, the C++ compiler, GoogleTest), the grader (Python), the
# compiler cache that makes a submission's build a rebuild, and the sandbox (bubblewrap).
packages="make cmake ninja-build g++ python3 libgtest-dev ccache bubblewrap"

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=""
for package in $packages; do
    installed "$package" || missing="$missing $package"
done

if [ "${1:-}" = --check ]; then
    if [ -n "$missing" ]; then
        echo "setup.sh: missing:$missing"
        exit 1
    fi
    echo "setup.sh: every package is there ($packages)"
    exit 0
fi

if [ -n "$missing" ]; then
    echo "setup.sh: installing:$missing"
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root=sudo
    $as_root apt-get -o DPkg::Lock::Timeout=300 update -qq
    # shellcheck disable=SC2086
    $as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends $missing
else
    echo "setup.sh: every package is there, nothing installed ($packages)"
fi

PYTHONPATH="$here/tree/tools" python3 -m course.autograde prepare
