"""Boots the boot CD on a PC with 32-bit UEFI firmware (OVMF for ia32, on QEMU's q35 machine),
as a laptop would boot it from a USB stick, and reads the screen back from the framebuffer:
GRUB's EFI branch of the menu loads the image built for a framebuffer, which draws the 80x25
cells into the graphics mode GRUB hands over. A screendump is decoded cell by cell by exact
glyph match (framebuffer_screen.py) and compared with the screen of the same image's BIOS build
booted with -kernel: every character, each cell's colours where its glyph shows them, and the
cursor.

The kernel: the run ends at "main returned 0" on the debug console. Its activities' lines may
interleave in another order than in the BIOS run (the firmware's timer and the emulator's speed
differ), so the lines are compared as a whole, in any order, and each screen must be one the
demo can print (activities.printed_lines on the BIOS one). The output test: its first wait, at
the breakpoint on spinnerWait, whose screen is fixed.

Each boot starts from a copy of the CD whose menu has no timeout (bootcd.py) and takes 10-20 s
of firmware and GRUB: one test per image, so that CTest runs them side by side.

usage: test_iso_efi.py [Kernel|OutputTest]
"""

import os
import shutil
import tempfile
import unittest

from activities import printed_lines
from bootcd import copy_with_menu, default_to_outputtest, without_timeout
from framebuffer_screen import appearance, decode
from harness import COLUMNS, ROWS, Machine

ISO = os.environ.get("KERNEL_ISO", "build/kernel.iso")
IMAGES = {name: os.environ.get("%s_IMAGE" % name.upper().replace("-", "_"), "build/" + name)
          for name in ("kernel", "outputtest", "kernel-efi", "outputtest-efi")}
FIRMWARE = os.environ.get("OVMF_CODE", "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")
VARIABLES = os.environ.get("OVMF_VARS", "/usr/share/OVMF/OVMF32_VARS_4M.fd")


def differences(framebuffer, text):
    """Where the screen decoded from the framebuffer looks different from the text screen, cell
    by cell (framebuffer_screen.appearance: character, foreground and background where a glyph
    shows, the background alone where none does), and the cursor."""
    problems = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            drawn = appearance(framebuffer.char(column, row), framebuffer.attr(column, row))
            expected = appearance(text.char(column, row), text.attr(column, row))
            if drawn != expected:
                problems.append("cell (%d, %d) shows %s, expected %s (%r, %#04x)" % (
                    column, row, drawn, expected, chr(text.char(column, row)),
                    text.attr(column, row)))
    if framebuffer.cursor != text.cursor:
        problems.append("cursor at %s, on the text screen at %s" % (framebuffer.cursor,
                                                                   text.cursor))
    return problems[:10]


class EfiBoot(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="efi-boot-")
        self.addCleanup(shutil.rmtree, self.folder)

    def efi_machine(self, image, change_menu):
        """The PC with UEFI firmware, booting a copy of the CD with the menu change_menu(menu);
        image: the ELF file GRUB loads, for its symbols."""
        cd = os.path.join(self.folder, "boot.iso")
        copy_with_menu(ISO, cd, change_menu)
        variables = os.path.join(self.folder, "variables.fd")
        shutil.copyfile(VARIABLES, variables)
        boot = ["-machine", "q35,smm=on",
                "-global", "driver=cfi.pflash01,property=secure,value=on",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + FIRMWARE,
                "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
                "-cdrom", cd]
        # The firmware needs more memory than the harness's 32 MiB; the last -m counts.
        return Machine(image, name=os.path.basename(image) + "-uefi", boot_args=boot,
                       extra_args=["-m", "256"], timeout=90)

    def framebuffer_screen(self, machine):
        picture = os.path.join(self.folder, "screen.ppm")
        machine.qmp.execute("screendump", filename=picture)
        screen, problems = decode(picture)
        self.assertFalse(problems, "\n".join(problems[:10]) + "\n" + screen.render())
        return screen


class Kernel(EfiBoot):
    def test_the_kernel_runs_to_the_end_of_main_on_the_framebuffer(self):
        with Machine(IMAGES["kernel"], name="kernel-bios") as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            text = machine.screen()
        _, problems = printed_lines(text)
        self.assertFalse(problems, "\n".join(problems))
        with self.efi_machine(IMAGES["kernel-efi"], without_timeout) as machine:
            self.assertEqual(machine.run_to_main_result(), 0)
            self.assertEqual(machine.debug_output(), "main returned 0\n")
            drawn = self.framebuffer_screen(machine)
        # The same lines, in the order the activities took turns there, and the same colours.
        self.assertEqual(sorted(drawn.lines()), sorted(text.lines()), drawn.render())
        self.assertEqual(drawn.cursor, text.cursor, drawn.render())
        looks = {appearance(text.char(column, row), text.attr(column, row))
                 for row in range(ROWS) for column in range(COLUMNS)}
        for row in range(ROWS):
            for column in range(COLUMNS):
                self.assertIn(appearance(drawn.char(column, row), drawn.attr(column, row)),
                              looks, "cell (%d, %d)" % (column, row))


class OutputTest(EfiBoot):
    def test_the_first_wait_shows_the_text_screens_first_wait(self):
        with Machine(IMAGES["outputtest"], name="outputtest-bios") as machine:
            machine.run_to("spinnerWait")
            text = machine.screen()
        with self.efi_machine(IMAGES["outputtest-efi"],
                              lambda menu: without_timeout(default_to_outputtest(menu))) \
                as machine:
            machine.run_to("spinnerWait")
            drawn = self.framebuffer_screen(machine)
        problems = differences(drawn, text)
        self.assertFalse(problems, "\n".join(problems) + "\n" + drawn.render())


if __name__ == "__main__":
    unittest.main(verbosity=2)
