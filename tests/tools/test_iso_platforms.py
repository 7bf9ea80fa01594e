"""tools/mkiso makes one hybrid CD that boots from BIOS and from 32- and 64-bit UEFI, from CD and
from a USB stick, and refuses where GRUB for one of the three is not installed; the tests'
copies of the CD with another menu (bootcd.py) change the menu and nothing else.

grub-mkrescue puts every GRUB platform installed in its folder on the CD: the BIOS one's boot
image, and for UEFI a FAT image as the EFI boot image and its partition, a GPT and HFS+ with an
Apple partition map. Where that folder is not exactly the three, the CD would differ from one
machine to the next: a grub-mkrescue that names another folder in its help stands for such a
machine here.

usage: test_iso_platforms.py MKISO KERNEL OUTPUTTEST KERNEL_EFI OUTPUTTEST_EFI
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from bootcd import MENU, copy_with_menu, data_extent, extract, facts

MKISO = IMAGES = None
# What GRUB names the folder of a platform, and the file that the UEFI firmware of each word
# size starts from a removable medium.
PLATFORMS = ("i386-efi", "i386-pc", "x86_64-efi")
EFI_LOADERS = ("BOOTIA32.EFI", "BOOTX64.EFI")

# A grub-mkrescue of a machine whose GRUB folder holds other platforms: it names that folder in
# its help, as the real one does, and fails if it is run to make a CD.
FAKE_MKRESCUE = '''#!/bin/sh
if [ "$1" = --help ]; then
    echo "  -d, --directory=DIR        use images and modules under DIR [default=%s/<platform>]"
    exit 0
fi
echo "grub-mkrescue ran" >&2
exit 1
'''


class HybridCd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="iso-platforms-")
        cls.addClassCleanup(shutil.rmtree, cls.folder)
        cls.cd = os.path.join(cls.folder, "kernel.iso")
        subprocess.run([MKISO, cls.cd] + IMAGES, check=True)

    def test_the_cd_boots_bios_and_both_uefis_from_cd_and_stick(self):
        found = facts(self.cd)
        self.assertEqual([entry[0] for entry in found["boot"]], ["BIOS", "UEFI"])
        # A partition table, so that the file written to a stick boots there too.
        self.assertIn("GPT", found["partitions"][0][1])
        for name in ("kernel", "outputtest", "kernel-efi", "outputtest-efi"):
            self.assertIn("/boot/" + name, found["files"])
        efi_image = [entry[-1] for entry in found["boot"] if entry[0] == "UEFI"][0]
        copy = os.path.join(self.folder, "efi.img")
        extract(self.cd, {efi_image: copy})
        listing = subprocess.run(["mdir", "-b", "-i", copy, "::/EFI/BOOT"], check=True,
                                 capture_output=True, text=True).stdout.upper()
        for loader in EFI_LOADERS:
            self.assertIn("/EFI/BOOT/" + loader, listing)

    def test_the_cd_needs_grub_for_all_three_platforms(self):
        for installed in ((), ("i386-pc",), ("i386-pc", "x86_64-efi"),
                          PLATFORMS + ("arm64-efi",)):
            with self.subTest(installed=installed):
                library = tempfile.mkdtemp(dir=self.folder)
                for platform in installed:
                    os.mkdir(os.path.join(library, platform))
                    open(os.path.join(library, platform, "moddep.lst"), "w").close()
                tools = tempfile.mkdtemp(dir=self.folder)
                wrapper = os.path.join(tools, "grub-mkrescue")
                with open(wrapper, "w") as file:
                    file.write(FAKE_MKRESCUE % library)
                os.chmod(wrapper, 0o755)
                environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
                result = subprocess.run([MKISO, os.path.join(tools, "cd.iso")] + IMAGES,
                                        env=environment, capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("needs GRUB for exactly i386-efi i386-pc x86_64-efi",
                              result.stderr)
                self.assertNotIn("grub-mkrescue ran", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(tools, "cd.iso")))

    def test_a_copy_with_another_menu_is_the_cd_with_that_menu(self):
        copy = self.cd + ".copy"
        # The same length: the menu keeps its place and size.
        copy_with_menu(self.cd, copy, lambda menu: menu.replace("menuentry", "menuEntry"))
        menus = {name: "%s-%s.cfg" % (self.cd, name) for name in ("cd", "copy")}
        extract(self.cd, {MENU: menus["cd"]})
        extract(copy, {MENU: menus["copy"]})
        with open(menus["cd"]) as file:
            menu = file.read()
        with open(menus["copy"]) as file:
            self.assertEqual(file.read(), menu.replace("menuentry", "menuEntry"))
        self.assertEqual(facts(copy), facts(self.cd))
        # Nothing else changed: every byte outside the menu's data is the CD's.
        offset, length = data_extent(self.cd, MENU)
        with open(self.cd, "rb") as file:
            original = file.read()
        with open(copy, "rb") as file:
            copied = file.read()
        self.assertEqual(len(copied), len(original))
        self.assertTrue(copied[:offset] == original[:offset] and
                        copied[offset + length:] == original[offset + length:])


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[-1])
    MKISO, IMAGES = sys.argv[1], sys.argv[2:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)
