"""The output test's final screen, as the tests that run it to its last wait (in QEMU, in Bochs,
on every processor) check it: one copy of its last step for all of them."""

import re

from screen_model import ScreenModel

# One turning bar: what each wait leaves on screen when it runs.
SPINNER = "\r|\r\\\r-\r/"
ADDRESSES = re.compile(r"x: 0x([0-9A-F]{8}); y: 0x([0-9A-F]{8})")
ADDRESSES_ROW = 7


def write_last_step(model, screen):
    """Writes the output test's last step, after its clear, into the model. The addresses of
    x and y are the machine's own: they come from the screen, whose row must show two
    neighbouring ints. Returns the problems with that row, an empty list if none."""
    model.clear()
    model.write(b"\n\nSonderzeichentest:\n\xc3\xa4\xc3\xb6\xc3\xbc;,:.-_\n")
    model.write("\n")
    model.write("Ausgabe von Adressen...\n")
    model.write("Wie weit liegen sie auseinander? Warum?\n")
    row = screen.row_text(ADDRESSES_ROW).rstrip()
    addresses = ADDRESSES.fullmatch(row)
    if addresses is None:
        return ["row %d shows no addresses of x and y: %r" % (ADDRESSES_ROW, row)]
    x, y = (int(text, 16) for text in addresses.groups())
    model.write("x: 0x%08X; y: 0x%08X\n\n" % (x, y))
    model.write("Test von Grenzwerten:\n")
    model.write("0x0: 00\n")
    model.write("0xFFFFFFFF: FFFFFFFF\n\n")
    model.write("Ende.\n")
    model.write("\n\n")
    if abs(x - y) != 4:
        return ["x at %#x and y at %#x are not two neighbouring ints on the stack" % (x, y)]
    return []


def final_screen_problems(screen, bar):
    """What differs between the screen and the output test's screen at its last wait; with
    bar, after that wait's turning bar has run. An empty list if nothing."""
    model = ScreenModel()
    problems = write_last_step(model, screen)
    if bar:
        model.write(SPINNER)
    problems += model.differences(screen)
    if problems:
        problems.append(screen.render())
    return problems
