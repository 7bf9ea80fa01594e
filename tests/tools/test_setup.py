"""Runs tools/setup on a PATH of chosen commands (links to the real ones) and checks what it
reports, what it asks apt-get and npm for, and when it fails.

The scripts run from a copy of tools/ beside a copy of web/package-lock.json, so what they
install lands in the copy and the checkout stays as it is. A fake apt-get and dpkg, and a fake
npm, record the calls and install nothing: no package manager runs, and no network is needed.
OS_RELEASE names a fake /etc/os-release, so the Debian way and the other way are both tried
on any host.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

# What the script itself runs, beside the commands it checks.
UTILITIES = ["sh", "cat", "mktemp", "rm", "cut", "tr", "awk", "grep", "head", "id", "env", "dirname",
             "cmp", "cp"]
# The compiler and what it runs by name.
COMPILER = ["c++", "as", "ld"]
# Where a case is about what setup reports or installs, a stand-in compiler that succeeds (it
# makes the file named by -o) spares it the real compiler's three runs per call; the first case
# checks the real one.
STAND_IN_COMPILER = ["stand-in c++"]
# What make run uses (ninja is only wanted: without it the build folder is made for make).
NEEDED = ["make", "cmake", "ninja", "python3", "qemu-system-i386"]
WANTED = ["nm", "ccache", "bwrap", "qemu-i386", "gdb", "grub-mkrescue", "grub-file", "xorriso", "mformat", "bochs",
          "Xvfb", "xvfb-run", "xauth", "tmux", "node", "npm", "chromium"]
FAKE_APT = '#!/bin/sh\necho "apt-get $*" >>"%s"\n'
# npm ci, as far as tools/setup-web sees it: node_modules appears.
FAKE_NPM = '#!/bin/sh\necho "npm $*" >>"%s"\n"%s" -p node_modules\n'
FAKE_COMPILER = '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = -o ] && : >"$2"; shift; done\n'


class Setup(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="setup-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        self.apt_log = os.path.join(self.folder, "apt.log")
        self.npm_log = os.path.join(self.folder, "npm.log")
        self.checkout = os.path.join(self.folder, "checkout")
        shutil.copytree(os.path.join(ROOT, "tools"), os.path.join(self.checkout, "tools"))
        os.mkdir(os.path.join(self.checkout, "web"))
        shutil.copy(os.path.join(ROOT, "web", "package-lock.json"),
                    os.path.join(self.checkout, "web"))

    def provide(self, commands):
        for command in commands:
            if command == "stand-in c++":
                self.write_script("c++", FAKE_COMPILER)
                continue
            if command == "npm":
                self.write_script("npm", FAKE_NPM % (self.npm_log, shutil.which("mkdir")))
                continue
            path = shutil.which(command)
            self.assertIsNotNone(path, "%s is not installed here" % command)
            os.symlink(path, os.path.join(self.bin, command))

    def write_script(self, name, text):
        with open(os.path.join(self.bin, name), "w") as script:
            script.write(text)
        os.chmod(os.path.join(self.bin, name), 0o755)

    def fake_debian(self, distribution):
        self.write_script("apt-get", FAKE_APT % self.apt_log)
        os.symlink(shutil.which("true"), os.path.join(self.bin, "dpkg"))
        # Not root: setup goes through sudo, which here only runs the command.
        self.write_script("sudo", '#!/bin/sh\nexec "$@"\n')
        os_release = os.path.join(self.folder, "os-release")
        with open(os_release, "w") as text:
            text.write(distribution)
        return os_release

    def run_setup(self, *arguments, **environment):
        variables = {"PATH": self.bin, "CXX": "c++", "OS_RELEASE": "/nonexistent"}
        variables.update(environment)
        setup = os.path.join(self.checkout, "tools", "setup")
        result = subprocess.run([setup] + list(arguments), env=variables, capture_output=True,
                                text=True,
                                timeout=120)
        return result.returncode, result.stdout + result.stderr

    def calls(self, log):
        if not os.path.exists(log):
            return []
        with open(log) as text:
            return text.read().splitlines()

    def apt_calls(self):
        return self.calls(self.apt_log)

    def test_quiet_when_everything_is_there(self):
        self.provide(UTILITIES + COMPILER + NEEDED + WANTED)
        status, output = self.run_setup()
        self.assertEqual(status, 0, output)
        # The first run installs the web page's packages, pinned by the lockfile; once they
        # are there, nothing is said or done.
        self.assertEqual(self.calls(self.npm_log),
                         ["npm ci --no-audit --no-fund --loglevel=error"])
        self.assertEqual(self.run_setup(), (0, ""))
        self.assertEqual(len(self.calls(self.npm_log)), 1)

    def test_elsewhere_names_what_is_missing_and_fails_only_for_what_run_needs(self):
        self.provide(UTILITIES + STAND_IN_COMPILER + NEEDED + [c for c in WANTED if c not in
                                                      ("gdb", "tmux")])
        status, output = self.run_setup()
        self.assertEqual(status, 0, output)
        self.assertIn("gdb, for make debug", output)
        self.assertIn("tmux, for tools_run_quit (Debian: tmux; Homebrew: tmux)", output)
        self.assertNotIn("qemu", output)

        os.remove(os.path.join(self.bin, "qemu-system-i386"))
        status, output = self.run_setup()
        self.assertEqual(status, 1, output)
        self.assertIn("qemu-system-i386, for make run and the emulator tests "
                      "(Debian: qemu-system-x86; Homebrew: qemu)", output)

    def test_debian_installs_the_packages_of_the_missing_commands(self):
        self.provide(UTILITIES + STAND_IN_COMPILER + ["make", "cmake", "python3"] +
                     [c for c in WANTED if c not in ("grub-mkrescue", "grub-file", "tmux")])
        os_release = self.fake_debian('PRETTY_NAME="Ubuntu"\nID=ubuntu\nID_LIKE=debian\n')
        status, output = self.run_setup(OS_RELEASE=os_release)
        # The fake installs nothing: qemu-system-i386 is still missing afterwards.
        self.assertEqual(status, 1, output)
        self.assertEqual(self.apt_calls(), [
            "apt-get -o DPkg::Lock::Timeout=300 update -qq",
            "apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "
            "ninja-build qemu-system-x86 grub-common tmux"])

    def test_a_missing_clang_is_asked_for_by_its_name(self):
        # CXX=clang++ before clang is installed: nothing answers --version, the name decides.
        self.provide(UTILITIES + ["as", "ld"] + NEEDED + WANTED)
        os_release = self.fake_debian('PRETTY_NAME="Debian"\nID=debian\n')
        status, output = self.run_setup(OS_RELEASE=os_release, CXX="clang++")
        self.assertEqual(status, 1, output)
        # The compiler and the linker it calls by name; GoogleTest and the 32-bit libraries
        # because nothing compiles without a compiler. No g++.
        self.assertEqual(self.apt_calls()[-1],
                         "apt-get -o DPkg::Lock::Timeout=300 install -y -qq "
                         "--no-install-recommends "
                         "clang libgtest-dev lld g++-multilib gcc-multilib")

    def test_run_debug_and_grade_install_only_what_they_need(self):
        # npm is there, and tools/setup has a setup-web beside it that records its calls: make
        # run must not install the web page's packages, nor anything that only other commands
        # or tests need.
        web_log = os.path.join(self.folder, "setup-web.log")
        setup_web = os.path.join(self.checkout, "tools", "setup-web")
        with open(setup_web, "w") as script:
            script.write('#!/bin/sh\necho "$0 $*" >>"%s"\n' % web_log)
        self.provide(UTILITIES + STAND_IN_COMPILER + NEEDED + ["node", "npm"])
        os_release = self.fake_debian('ID=debian\n')
        install = "apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "
        # Grading hand-ins builds the host tests alone, in a sandbox: no emulator is asked for.
        for command, installed in (("run", []), ("debug", [install + "gdb"]),
                                   ("grade", [install + "ccache bubblewrap"])):
            with self.subTest(command=command):
                if os.path.exists(self.apt_log):
                    os.remove(self.apt_log)
                status, output = self.run_setup(command, OS_RELEASE=os_release)
                self.assertEqual(status, 0, output)
                self.assertEqual(self.apt_calls()[1:], installed)
                self.assertNotIn("tmux", output)
                self.assertFalse(os.path.exists(web_log), "make %s ran setup-web" % command)
                self.assertFalse(os.path.exists(self.npm_log), "make %s ran npm" % command)
        # Without a command's name, the same copy sets up the web page's packages too.
        self.run_setup(OS_RELEASE=os_release)
        with open(web_log) as log:
            self.assertIn("setup-web", log.read())

    def test_skip_setup_skips_every_check(self):
        self.provide(["sh"])
        self.assertEqual(self.run_setup(SKIP_SETUP="1"), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
