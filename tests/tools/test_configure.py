"""Checks what `make` does with BUILD_TYPE=, CXX= and CC= for a build folder (tools/configure):
a new folder is configured as asked, a folder of another build type is reconfigured, a folder
made with other compilers stops the command with a message; and that `make build` names no
folder that it enters.

The configuration cases run make with a stand-in cmake first on PATH, which records its
arguments, and a stand-in ninja, so that a new folder is made for ninja; the cache of a
configured folder is written by the test. Compilers are links in the test's own folder: c++
and g++ lead to one program, clang++ to another.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
BINARY_DIR = os.environ.get("BUILD_DIR", "build")

STAND_IN = '#!/bin/sh\necho "$*" >>"%s"\n'


def clean_environment(**extra):
    """This environment without make's own variables (a test under make test would otherwise
    be a sub-make) and without compiler or build-type choices."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES",
                                  "CXX", "CC", "BUILD_TYPE")}
    environment.update(extra)
    return environment


class Configure(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="configure-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.folder, "cmake.log")
        for name in ("cmake", "ninja"):
            with open(os.path.join(self.bin, name), "w") as script:
                script.write(STAND_IN % self.calls)
            os.chmod(os.path.join(self.bin, name), 0o755)
        for program in ("gnu-c++", "llvm-c++"):
            with open(os.path.join(self.bin, program), "w") as script:
                script.write("#!/bin/sh\n")
            os.chmod(os.path.join(self.bin, program), 0o755)
        for name, program in (("c++", "gnu-c++"), ("g++", "gnu-c++"), ("cc", "gnu-c++"),
                              ("clang++", "llvm-c++"), ("clang", "llvm-c++")):
            os.symlink(program, os.path.join(self.bin, name))
        self.build = os.path.join(self.folder, "a build")

    def configured(self, build_type, compiler):
        os.makedirs(self.build)
        path = os.path.join(self.bin, compiler)
        with open(os.path.join(self.build, "CMakeCache.txt"), "w") as cache:
            cache.write("CMAKE_BUILD_TYPE:STRING=%s\nCMAKE_CXX_COMPILER:FILEPATH=%s\n"
                        "CMAKE_ASM_COMPILER:FILEPATH=%s\n" % (build_type, path, path))

    def make(self, *variables):
        environment = clean_environment(PATH=self.bin + os.pathsep + os.environ["PATH"])
        result = subprocess.run(["make", "-s", "configure", "BUILD=" + self.build]
                                + list(variables), cwd=SOURCE, env=environment,
                                capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as log:
                calls = log.read().splitlines()
        return result.returncode, result.stdout + result.stderr, calls

    def test_a_new_folder_is_configured_as_asked(self):
        status, output, calls = self.make("BUILD_TYPE=Debug", "CXX=clang++", "CC=clang")
        self.assertEqual(status, 0, output)
        self.assertEqual(calls, ['-S %s -B %s -G Ninja -DCMAKE_BUILD_TYPE=Debug '
                                 '-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_ASM_COMPILER=clang'
                                 % (SOURCE, self.build)])

    def test_a_configured_folder(self):
        # (folder's type, folder's compiler, make's variables, reconfigured with, fails)
        cases = [
            ("", "c++", ["BUILD_TYPE=Debug"], "Debug", False),
            ("Debug", "c++", ["BUILD_TYPE="], "", False),
            ("Debug", "c++", ["BUILD_TYPE=Debug"], None, False),
            ("", "c++", [], None, False),
            ("", "c++", ["CXX=g++"], None, False),
            ("", "c++", ["CXX=clang++", "CC=clang"], None, True),
            ("Debug", "clang++", ["CC=cc"], None, True),
        ]
        for build_type, compiler, variables, reconfigured, fails in cases:
            with self.subTest(folder=(build_type, compiler), asked=variables):
                shutil.rmtree(self.build, ignore_errors=True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                self.configured(build_type, compiler)
                status, output, calls = self.make(*variables)
                if fails:
                    self.assertEqual(status, 2, output)
                    self.assertIn("%s/ is configured with BUILD_TYPE=%s CXX=%s CC=%s"
                                  % (self.build, build_type or "(default)",
                                     os.path.join(self.bin, compiler),
                                     os.path.join(self.bin, compiler)), output)
                    self.assertIn("make clean BUILD=%s" % self.build, output)
                    self.assertIn("make BUILD=build-clang CXX=clang++ CC=clang", output)
                    self.assertEqual(calls, [])
                    continue
                self.assertEqual(status, 0, output)
                if reconfigured is None:
                    self.assertEqual(calls, [])
                    self.assertEqual(output, "")
                else:
                    self.assertEqual(calls, ["-S %s -B %s -DCMAKE_BUILD_TYPE=%s"
                                             % (SOURCE, self.build, reconfigured)])
                    self.assertIn("reconfiguring it with BUILD_TYPE=%s"
                                  % (reconfigured or "(default)"), output)


class QuietBuild(unittest.TestCase):
    def test_make_build_names_no_folder_it_enters(self):
        result = subprocess.run(["make", "build", "BUILD=" + os.path.abspath(BINARY_DIR)],
                                cwd=SOURCE, env=clean_environment(), capture_output=True,
                                text=True, timeout=600)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertNotIn("Entering directory", output)
        self.assertNotIn("Leaving directory", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
