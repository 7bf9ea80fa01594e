"""tools/mkiso makes the same boot CD whether or not GRUB for EFI is installed beside GRUB for
PC BIOS, and the tests' copies of a CD with another menu (bootcd.py) work on a hybrid BIOS/EFI
CD as on a BIOS one.

Left to itself, grub-mkrescue puts every GRUB platform it finds installed on the CD: where GRUB
for EFI is installed, too, it adds an EFI boot image to the boot catalogue, a GPT, and HFS+ with
an Apple partition map. tools/mkiso runs here under a grub-mkrescue in PATH that stands for one
kind of machine: one with GRUB for BIOS alone, one with GRUB for EFI too. That one is the real
grub-mkrescue where GRUB for EFI is installed. Elsewhere it is faked: run without a GRUB folder
(-d), the real grub-mkrescue is given the BIOS folder and the xorriso options that the EFI
platforms bring (a FAT image as the EFI boot image and its partition, HFS+, the Apple partition
map), which is the same layout. The CD must be the same in what matters: its files, its boot
catalogue, its partition tables and the size of it, not dates or random identifiers.

usage: test_iso_platforms.py MKISO KERNEL OUTPUTTEST
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from bootcd import MENU, copy_with_menu, data_extent, extract, facts

MKISO = KERNEL = OUTPUTTEST = None
BIOS = "i386-pc"
EFI = ("i386-efi", "x86_64-efi")

# A grub-mkrescue for one kind of machine. Without a GRUB folder (-d DIR, -dDIR, --directory
# DIR, --directory=DIR, or --directory abbreviated), the real one takes every platform installed
# in its own folder.
WRAPPER = '''#!%(python)s
import os, sys
REAL, MODE, LIBRARY, BIOS, FAKE_EFI = %(real)r, %(mode)r, %(library)r, %(bios)r, %(fake_efi)r


def folder_option(argument):
    """How many arguments the option of a GRUB folder takes up that starts at argument: 0 if
    it is none."""
    name = argument.split("=")[0]
    if argument == "-d" or (len(name) >= 4 and "--directory".startswith(name) and "=" not in argument):
        return 2
    if argument.startswith("-d") or (len(name) >= 4 and "--directory".startswith(name)):
        return 1
    return 0


arguments, folder_named = [], False
given = sys.argv[1:]
while given:
    width = folder_option(given[0])
    if width and MODE == "every platform":
        # A tools/mkiso that names no platform, as a hybrid CD may be made.
        del given[:width]
        continue
    folder_named = folder_named or width > 0
    arguments.append(given.pop(0))
if not folder_named and MODE == "bios":
    arguments = ["-d", os.path.join(LIBRARY, BIOS)] + arguments
elif not folder_named and FAKE_EFI:
    arguments = ["-d", os.path.join(LIBRARY, BIOS)] + arguments + [
        FAKE_EFI, "--efi-boot", "efi.img", "-efi-boot-part", "--efi-boot-image", "-hfsplus",
        "-apm-block-size", "2048"]
os.execv(REAL, [REAL] + arguments)
'''


def grub_library(real):
    """The folder of GRUB's platforms that grub-mkrescue takes by default, from its help."""
    text = subprocess.run([real, "--help"], check=True, capture_output=True, text=True).stdout
    match = re.search(r"\[default=(\S+)/<platform>\]", text)
    if not match:
        raise AssertionError("grub-mkrescue --help names no default folder:\n" + text)
    return match.group(1)


class MachineKinds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="iso-platforms-")
        cls.addClassCleanup(shutil.rmtree, cls.folder)
        real = shutil.which("grub-mkrescue")
        library = grub_library(real)
        cls.efi_installed = [name for name in EFI if os.path.isdir(os.path.join(library, name))]
        fake_efi = None
        if not cls.efi_installed:
            # What the EFI platforms add to the CD's root: a FAT image to boot EFI from.
            fake_efi = os.path.join(cls.folder, "efi")
            os.mkdir(fake_efi)
            subprocess.run(["mformat", "-i", os.path.join(fake_efi, "efi.img"), "-C", "-f", "1440",
                            "::"], check=True, capture_output=True)
        print("GRUB for EFI: %s" % (", ".join(cls.efi_installed) + " installed"
                                    if cls.efi_installed else "not installed, faked"))
        cls.cds = {}

        def make(mode):
            tools = os.path.join(cls.folder, mode.replace(" ", "-") + "-bin")
            os.mkdir(tools)
            wrapper = os.path.join(tools, "grub-mkrescue")
            with open(wrapper, "w") as file:
                file.write(WRAPPER % {"python": sys.executable, "real": real, "mode": mode,
                                      "library": library, "fake_efi": fake_efi, "bios": BIOS})
            os.chmod(wrapper, 0o755)
            cd = os.path.join(cls.folder, mode.replace(" ", "-") + ".iso")
            environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            subprocess.run([MKISO, cd, KERNEL, OUTPUTTEST], check=True, env=environment)
            cls.cds[mode] = cd

        # Two at a time: the test machines have two cores, shared with other tests.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            list(pool.map(make, ("every platform", "bios", "efi")))

    def assertSameCd(self, first, second):
        one, other = facts(first), facts(second)
        self.assertEqual(one["boot"], other["boot"], "the boot catalogues")
        self.assertEqual(one["partitions"], other["partitions"], "the partition tables")
        self.assertEqual(one["files"], other["files"], "the files")
        self.assertLessEqual(abs(one["size"] - other["size"]), max(one["size"], other["size"]) // 10,
                             "the sizes: %d and %d bytes" % (one["size"], other["size"]))

    def test_the_cd_is_the_same_where_grub_for_efi_is_installed(self):
        self.assertSameCd(self.cds["efi"], self.cds["bios"])
        self.assertIn("BIOS", [entry[0] for entry in facts(self.cds["efi"])["boot"]])

    def test_a_copy_with_another_menu_is_the_cd_with_that_menu(self):
        hybrid = facts(self.cds["every platform"])
        # The hybrid CD is one: EFI in its boot catalogue, a GPT.
        self.assertEqual([entry[0] for entry in hybrid["boot"]], ["BIOS", "UEFI"])
        self.assertIn("GPT", hybrid["partitions"][0][1])
        for mode in ("bios", "every platform"):
            with self.subTest(cd=mode):
                cd = self.cds[mode]
                copy = cd + ".copy"
                # The same length: the menu keeps its place and size.
                copy_with_menu(cd, copy, lambda menu: menu.replace("menuentry", "menuEntry"))
                menus = {name: "%s-%s.cfg" % (cd, name) for name in ("cd", "copy")}
                extract(cd, {MENU: menus["cd"]})
                extract(copy, {MENU: menus["copy"]})
                with open(menus["cd"]) as file:
                    menu = file.read()
                with open(menus["copy"]) as file:
                    self.assertEqual(file.read(), menu.replace("menuentry", "menuEntry"))
                self.assertEqual(facts(copy), facts(cd))
                # Nothing else changed: every byte outside the menu's data is the CD's.
                offset, length = data_extent(cd, MENU)
                with open(cd, "rb") as file:
                    original = file.read()
                with open(copy, "rb") as file:
                    copied = file.read()
                self.assertEqual(len(copied), len(original))
                self.assertTrue(copied[:offset] == original[:offset] and
                                copied[offset + length:] == original[offset + length:])

if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: test_iso_platforms.py MKISO KERNEL OUTPUTTEST")
    MKISO, KERNEL, OUTPUTTEST = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
