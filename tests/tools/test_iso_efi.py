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
the breakpoint on spinnerWait, whose screen is fixed, in 1920x1080, where the text is drawn
twice as large.

Faults: the kernel's crash report where the drawing is what fails, and where the machine has
no serial port. The fault is made at main's first instruction through the debugger (its EIP
thrown to 0, the drawing's origin thrown where nothing is mapped), and the run ends at
halt_for_good, the one place where the kernel stops.

Each boot starts from a copy of the CD whose menu has no timeout (bootcd.py) and takes 5-20 s
of firmware and GRUB: one test per class, so that CTest runs them side by side. The faults made
at main each start from one boot's state at main, saved once and read back into a new machine
for each (the firmware's and GRUB's work is done by then, and every fault starts afresh); the
PC without a serial port, another machine, boots by itself.

usage: test_iso_efi.py [Kernel|OutputTest|Faults]
"""

import os
import re
import shutil
import tempfile
import unittest

from activities import printed_lines
from bootcd import copy_with_menu, default_to_outputtest, with_mode, without_timeout
from framebuffer_screen import appearance, decode, read_ppm
from harness import COLUMNS, ROWS, SUMMARY_LAST_LINE, SUMMARY_NO_SERIAL_LINE, Machine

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

    def efi_machine(self, image, change_menu, serial=True, incoming=None):
        """The PC with UEFI firmware, booting a copy of the CD with the menu change_menu(menu);
        image: the ELF file GRUB loads, for its symbols; serial: False for a PC without a
        serial port; incoming: a state that the machine made last here saved (save_state), to
        start from instead of the firmware's first instruction, on that machine's CD and
        variables as it left them."""
        cd = os.path.join(self.folder, "boot.iso")
        variables = os.path.join(self.folder, "variables.fd")
        if incoming is None:
            copy_with_menu(ISO, cd, change_menu)
            shutil.copyfile(VARIABLES, variables)
        boot = ["-machine", "q35,smm=on",
                "-global", "driver=cfi.pflash01,property=secure,value=on",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + FIRMWARE,
                "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
                "-cdrom", cd]
        # The firmware needs more memory than the harness's 32 MiB; the last -m counts.
        return Machine(image, name=os.path.basename(image) + "-uefi", boot_args=boot,
                       extra_args=["-m", "256"], timeout=90, serial=serial, incoming=incoming)

    def framebuffer_screen(self, machine, size=None):
        """The screen decoded from the framebuffer; size: the (width, height) in pixels it must
        have, if given."""
        picture = os.path.join(self.folder, "screen.ppm")
        machine.qmp.execute("screendump", filename=picture)
        if size is not None:
            self.assertEqual(read_ppm(picture)[:2], size)
        screen, problems = decode(picture)
        if problems:
            self.fail("%d cells unread, the first: %s\n%s" % (
                len(problems), "\n".join(problems[:10]), screen.render()))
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
        in_full_hd = with_mode("1920x1080x32")

        def menu_change(menu):
            return without_timeout(default_to_outputtest(in_full_hd(menu)))

        with self.efi_machine(IMAGES["outputtest-efi"], menu_change) as machine:
            machine.run_to("spinnerWait")
            # The decoder finds the cells twice as large, centred: 1280x800 from (320, 140).
            drawn = self.framebuffer_screen(machine, size=(1920, 1080))
        problems = differences(drawn, text)
        self.assertFalse(problems, "\n".join(problems) + "\n" + drawn.render())


TEXT = "_ZN12_GLOBAL__N_14textE"
# Where nothing is mapped, far from the framebuffer and every drawn cell's offset from it.
UNMAPPED = 0xE0000000


def damage_origin(machine):
    """Throws the drawing's origin (FramebufferText::origin in FramebufferScreen.cc's text):
    the first word of the object after its mode's address that points into the framebuffer."""
    words = [int.from_bytes(machine.read(machine.address(TEXT) + 4 * index, 4), "little")
             for index in range(12)]
    framebuffer, pitch, height = words[0], words[1], words[3]
    inside = [index for index in range(1, len(words))
              if framebuffer <= words[index] < framebuffer + pitch * height]
    if not inside:
        raise AssertionError("no origin in the drawing's object: %s" % [hex(w) for w in words])
    machine.write(machine.address(TEXT) + 4 * inside[0], UNMAPPED.to_bytes(4, "little"))


def jump_to_null(machine):
    machine.set_register("eip", 0)


def break_drawing_code(machine):
    """An invalid instruction (ud2) at the start of the drawing of a cell: its code fails,
    whatever its state."""
    names = [name for name in machine.symbols if name.startswith("FramebufferText::drawCell")]
    if not names:
        raise AssertionError("no FramebufferText::drawCell in the image")
    machine.write(names[0], b"\x0f\x0b")


def report_of(text):
    """The lines of the crash report in text, from its first line to its last; None if there
    is no whole one."""
    match = re.search(r"\*\*\* crash report \*\*\*\n(.*?\nend of crash report\n)", text, re.DOTALL)
    return match.group(1).splitlines() if match else None


class Faults(EfiBoot):
    """The kernel's crash report on a drawn screen."""

    def state_at_main(self):
        """The state of the kernel's machine booted to main, saved: each damage starts from it
        as from a boot of its own, without the firmware's seconds."""
        state = os.path.join(self.folder, "main.state")
        with self.efi_machine(IMAGES["kernel-efi"], without_timeout) as machine:
            machine.run_to("main")
            machine.save_state(state)
        return state

    def halted_report(self, damage, state):
        """(serial port's text, debug console's text, the screen drawn) once the machine stops
        for good after damage at main, in the machine started from state (state_at_main)."""
        with self.efi_machine(IMAGES["kernel-efi"], without_timeout, incoming=state) as machine:
            self.assertEqual(machine.registers()["eip"], machine.address("main"))
            for step in damage:
                step(machine)
            machine.break_at("halt_for_good")
            machine.cont()
            return machine.serial_output(), machine.debug_output(), self.framebuffer_screen(machine)

    def assert_whole(self, text, place, first=r"vector 14 \(page fault\) error [0-9A-F]{8}"):
        report = report_of(text)
        self.assertIsNotNone(report, "no whole report on the %s: %r" % (place, text))
        self.assertRegex(report[0], "^%s$" % first, text)
        for pattern in (r"^EIP=[0-9A-F]{8} CS=", r"^EAX=", r"^ESI=", r"^CR0=", r"^stack: ",
                        r"^backtrace:$"):
            self.assertTrue(any(re.match(pattern, line) for line in report),
                            "%s missing from the %s: %r" % (pattern, place, text))
        self.assertNotIn("the rest is missing", text)
        return report

    def test_a_fault_in_the_drawing_loses_no_report_and_the_drawing_starts_afresh_once(self):
        page_fault = r"vector 14 \(page fault\) error [0-9A-F]{8}"
        # (damage, the report's first line, drawing faults after it, the blue screen's first
        # row once drawn afresh: None where the drawing's code itself fails, and the screen
        # keeps what it showed before).
        rows = {
            # The drawing itself faults: the first fault, whose blue screen would draw again.
            "fault in the drawing": ([damage_origin], page_fault, 0,
                                     "Error : Panic! PageFault at address: 0x%08X" % UNMAPPED),
            # Another fault first; its blue screen's drawing faults, once, after the report.
            "fault while the blue screen is drawn": ([damage_origin, jump_to_null], page_fault, 1,
                                                     "Error : Panic! PageFault at address: "
                                                     "0x00000000"),
            # The drawing's code fails: started afresh it fails again, and then no more.
            "the drawing's code fails": ([break_drawing_code], r"vector 6 \(invalid opcode\)",
                                         1, None),
        }
        state = self.state_at_main()
        for name, (damage, first, drawing_faults, top_row) in rows.items():
            with self.subTest(name):
                serial, debug, drawn = self.halted_report(damage, state)
                # The line that ends the report on the debug console alone, once.
                halted = re.findall(r"^kernel halted: .*\n", debug, re.M)
                self.assertEqual(len(halted), 1, debug)
                self.assertRegex(halted[0], "^kernel halted: %s\n$" % first)
                debug = debug.replace(halted[0], "")
                # The firmware writes to the serial port too; the kernel's text is the
                # debug console's.
                self.assertTrue(serial.endswith(debug), "serial port: %r\ndebug console: %r"
                                % (serial, debug))
                self.assert_whole(debug, "debug console", first)
                report, after = debug.split("end of crash report\n", 1)
                self.assertNotIn("while reporting", report)
                self.assertEqual(after.count(" while reporting\n"), drawing_faults, debug)
                self.assertEqual(len(after.splitlines()), drawing_faults, debug)
                if top_row is None:
                    self.assertEqual(set(drawn.lines()), {""}, drawn.render())
                    continue
                # Then the drawing, started afresh from the mode, shows the blue screen.
                self.assertEqual(drawn.row_text(0).rstrip(), top_row, drawn.render())
                self.assertEqual(drawn.row_text(6).rstrip(), SUMMARY_LAST_LINE, drawn.render())

    def test_without_a_serial_port_the_screen_says_so_and_the_debug_console_has_the_report(self):
        machine = self.efi_machine(IMAGES["kernel-efi"], without_timeout, serial=False)
        with machine:
            machine.run_to("main")
            jump_to_null(machine)
            machine.break_at("halt_for_good")
            machine.cont()
            report = self.assert_whole(machine.debug_output(), "debug console")
            self.assertIn("EIP=00000000 CS=", "\n".join(report))
            drawn = self.framebuffer_screen(machine)
        self.assertEqual(drawn.row_text(0).rstrip(),
                         "Error : Panic! PageFault at address: 0x00000000",
                         drawn.render())
        self.assertEqual(drawn.row_text(6).rstrip(), SUMMARY_NO_SERIAL_LINE, drawn.render())


if __name__ == "__main__":
    unittest.main(verbosity=2)
