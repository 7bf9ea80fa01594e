"""Boots the output test image and checks the whole screen at each of its seven waits.

The expected screens come from an independent model (screen_model.py) that replays the
image's steps; a few facts a watcher would check by eye are asserted on their own as well,
so a failure names what went wrong.

The waits are turning bars of 800,000 characters each, written by the same output code as
every step before them: the harness returns from spinnerWait at once instead of running them,
as the processor test does, so the model writes no bar either. The bars run whole in Bochs
(tests/tools/test_bochs.py) and in v86 (tests/web/test_outputtest.mjs).
"""

import os
import unittest

from harness import Machine
from outputtest_model import final_screen_problems
from screen_model import COLUMNS, ScreenModel, attribute

IMAGE = os.environ.get("OUTPUTTEST_IMAGE", "build/outputtest")

WHITE, BLACK, BLUE, GREEN, RED, YELLOW, DARK_GREY = 15, 0, 1, 2, 4, 14, 8

COLUMNS_TEXT = (
    "Hier Bildschirm sollten im unteren Bereich bunte Spalten erscheinen. Bei diesen sollten "
    "jeweils im Wechsel acht Spalten ohne und acht Spalten mit dem #-Zeichen versehen sein. "
    "Darueber hinaus sollten diese kaskadierend blinken. Das Bild muss mit einer schwarzen "
    "Spalte beginnen."
)
SCROLL_TEXT = (
    "Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens mit der selber zu "
    "schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit einer "
    "einfachen Zuweisung)."
)
LONG_SENTENCE = (
    "Das ist ein Testsatz, der laenger als 80 Zeichen sein soll. Mal sehen, ob der "
    "Zeilenumbruch klappt. Haha Haha Haha Haha Haha Haha Haha Haha."
)
BLUE_SCREEN_MESSAGE = "Damn Fucking Error\n I hope that will never happen again\n\n BLUBB \n"


def binary(value):
    return format(value & 0xFFFFFFFF, "b") if value < 0 else format(value, "b")


def hexadecimal(value):
    text = format(value & 0xFFFFFFFF, "X")
    return text.zfill(len(text) + len(text) % 2)


class OutputTestImage(unittest.TestCase):
    def assertScreen(self, model, screen, where):
        differences = model.differences(screen)
        if differences:
            self.fail("%s:\n%s\n%s" % (where, "\n".join(differences), screen.render()))

    def test_every_wait_shows_what_the_steps_wrote(self):
        model = ScreenModel()
        with Machine(IMAGE, name="outputtest", timeout=60) as machine:
            machine.break_at("spinnerWait")

            def reach_wait(number):
                machine.cont()
                return machine.screen()

            def finish_wait():
                machine.skip_call()

            # Formatted numbers and wrong bases, then all colour combinations.
            model.write("Test der formatierten Ausgabe zur Basis:\n")
            for value in range(-30, 30, 6):
                model.write(
                    "Dezimal: %d ; Binaer: %s ; Hexadezimal: %s\n"
                    % (value, binary(value), hexadecimal(value))
                )
            model.write("\n")
            for base, shown in ((7, "250"), (1, "133"), (0, "133"), (-2, "133"), (120, "133")):
                model.write("Test mit falscher Basis: out.print(133,%d): %s\n" % (base, shown))
            model.write("\n")
            model.write("Es folgen alle Farbkombinationen:\n")
            for blink in (False, True):
                for background in range(8):
                    for foreground in range(16):
                        model.attr = attribute(foreground, background, blink)
                        model.write("X")
            model.write("\n\n")
            screen = reach_wait(1)
            self.assertEqual(screen.row_text(1).rstrip(),
                             "Dezimal: -30 ; Binaer: 11111111111111111111111111100010"
                             " ; Hexadezimal: FFFFFFE2")
            self.assertEqual(screen.row_text(10).rstrip(),
                             "Dezimal: 24 ; Binaer: 11000 ; Hexadezimal: 18")
            xs = [(c, r) for r in range(19, 23) for c in range(COLUMNS) if screen.char(c, r) == 88]
            self.assertEqual(len(xs), 256)
            self.assertEqual([screen.attr(c, r) >> 7 for c, r in xs], [0] * 128 + [1] * 128)
            self.assertScreen(model, screen, "after the colour table")
            finish_wait()

            # Blinking columns.
            model.clear()
            model.attr = attribute(WHITE, BLACK)
            model.write("\n" + COLUMNS_TEXT + "\n\n")
            for n in range(1519):
                model.attr = attribute(n % 16, n % 16, n % 2 == 1)
                model.write("#")
            model.attr = attribute(WHITE, BLACK)
            screen = reach_wait(2)
            hashes = sum(1 for i in range(2000) if screen.memory[2 * i] == ord("#"))
            self.assertEqual(hashes, 1519 + COLUMNS_TEXT.count("#"))
            self.assertEqual(screen.cell(79, 24), (" ", 0x0F), "bottom-right cell stays blank")
            self.assertEqual(screen.cell(0, 6), ("#", 0x00), "the columns start black")
            self.assertScreen(model, screen, "after the blinking columns")
            finish_wait()

            # V shapes, then carriage return and line feed.
            model.attr = attribute(WHITE, BLACK)
            model.clear()
            model.attr = attribute(RED, YELLOW)
            for i in range(19):
                row = i if i <= 8 else 18 - i
                for offset in (0, 19, 38, 57):
                    model.set_cursor(i + offset, row)
                    model.write("x\n")
            model.set_cursor(0, 11)
            model.attr = attribute(WHITE, BLACK)
            model.write("Test der Sonderzeicheninterpretation:\n")
            model.write(
                "Hier stehen jetzt fuenf Worte\nund auf der naechsten Zeile geht es weiter.\n"
                'Hier wird gleich "Hier" ueberschrieben\n'
            )
            screen = reach_wait(3)
            for offset in (0, 19, 38, 57):
                self.assertEqual(screen.cell(9 + offset, 9), ("x", 0x64), "V bottom at row 9")
                self.assertEqual(screen.cell(offset, 0), ("x", 0x64))
            self.assertScreen(model, screen, "after the V shapes")
            finish_wait()

            model.write("\r ")
            column, row = model.cursor
            model.set_cursor(column, row - 1)
            model.attr = attribute(GREEN, BLUE)
            model.write("\rDort\n\n")
            model.write(LONG_SENTENCE + "\n\n")
            model.write(SCROLL_TEXT + "\n")
            model.write("\n\n")
            screen = reach_wait(4)
            self.assertEqual(screen.row_text(14).rstrip(), 'Dort wird gleich "Hier" ueberschrieben')
            self.assertEqual(screen.row_attrs(14)[:5], [0x12] * 4 + [0x0F])
            self.assertScreen(model, screen, "after Dort and the long sentence")
            finish_wait()

            # Scrolling: 40 repetitions in changing colours.
            for i in range(40):
                model.attr = attribute(i % 16, DARK_GREY)
                model.write(SCROLL_TEXT)
            screen = reach_wait(5)
            self.assertScreen(model, screen, "after scrolling")
            finish_wait()

            # Blue screen.
            model.blue_screen(BLUE_SCREEN_MESSAGE)
            screen = reach_wait(6)
            self.assertEqual(screen.row_text(0).rstrip(), "Error : Damn Fucking Error")
            self.assertScreen(model, screen, "after the blue screen")
            finish_wait()

            # Special characters, addresses and limits: the final screen.
            screen = reach_wait(7)
            problems = final_screen_problems(screen, bar=False)
            self.assertFalse(problems, "at the end:\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main(verbosity=2)
