// The output test: a fixed sequence of screen and formatting tests that a person checks by
// eye, guided by the texts on the screen. Interrupts stay off throughout.
#include "device/CgaAttr.h"
#include "device/CgaChannel.h"
#include "device/PrintStream.h"

CgaChannel cga;
PrintStream out(cga);

namespace
{

const char SCROLL_TEXT[] =
    "Gleich wird das Scrollen getestet. Das Scrollen sollte uebrigens mit der selber zu "
    "schreibenden memcpy-Methode geloest werden - Zusatzaufgabe (und nicht mit einer "
    "einfachen Zuweisung).";

void setAttribute(int foreground, int background, bool blink)
{
    cga.setAttr(CgaAttr(CgaAttr::Color(foreground), CgaAttr::Color(background), blink));
}

} // namespace

// A turning bar in the first column of the current line, so the watcher can look at the
// result of the previous step; its length is that of 800000 characters of output. A function
// of its own, even under link-time optimisation: the tests stop the machine here.
__attribute__((used, noinline)) void spinnerWait()
{
    // Eight characters a pass, 100000 passes; each \r sends the next glyph over the one before.
    for (int i = 0; i <= 99999; ++i) {
        out.print("\r|\r\\\r-\r/");
    }
}

// Each spinnerWait() holds a result on the screen; without it the next clear() or scroll would
// wipe it unread.
int main()
{
    out.println("Test der formatierten Ausgabe zur Basis:");
    for (int i = -30; i <= 29; ++i) {
        // A negative multiple of 6 also leaves remainder 0, so ten values pass: -30, -24 and so on
        // up to 24.
        if (i % 6 == 0) {
            out.print("Dezimal: ");
            out.print(i, 10);
            out.print(" ; Binaer: ");
            out.print(i, 2);
            out.print(" ; Hexadezimal: ");
            out.print(i, 16);
            out.println();
        }
    }
    out.println();

    static const struct {
        int base;
        const char* label;
    } wrongBases[] = {
        {7, "Test mit falscher Basis: out.print(133,7): "},
        {1, "Test mit falscher Basis: out.print(133,1): "},
        {0, "Test mit falscher Basis: out.print(133,0): "},
        {-2, "Test mit falscher Basis: out.print(133,-2): "},
        {120, "Test mit falscher Basis: out.print(133,120): "},
    };
    for (const auto& test : wrongBases) {
        out.print(test.label);
        out.print(133, test.base);
        out.println();
    }
    out.println();

    out.println("Es folgen alle Farbkombinationen:");
    for (int blink = 0; blink <= 1; ++blink) {
        for (int background = 0; background <= 7; ++background) {
            // 2 x 8 x 16 = 256 cells, the foreground changing fastest; where both colours are
            // equal, as in the first cell, the X cannot be seen.
            for (int foreground = 0; foreground <= 15; ++foreground) {
                setAttribute(foreground, background, blink != 0);
                out.print("X");
            }
        }
    }
    out.println("\n");
    spinnerWait();

    CgaAttr working(CgaAttr::WHITE, CgaAttr::BLACK, false);
    bool blinkToggle = false;
    cga.clear();
    setAttribute(CgaAttr::WHITE, CgaAttr::BLACK, false);
    out.println();
    out.println("Hier Bildschirm sollten im unteren Bereich bunte Spalten erscheinen. Bei diesen "
                "sollten jeweils im Wechsel acht Spalten ohne und acht Spalten mit dem "
                "#-Zeichen versehen sein. Darueber hinaus sollten diese kaskadierend blinken. "
                "Das Bild muss mit einer schwarzen Spalte beginnen.");
    out.println();
    // 80 columns are a multiple of both 16 and 2, so colour and blink state repeat at the same
    // column in every row and form vertical stripes. 1519 characters make 18 full rows and 79
    // cells of a 19th.
    for (int n = 0; n <= 1518; ++n) {
        working.setBlinkState(blinkToggle);
        blinkToggle = !blinkToggle;
        CgaAttr::Color k = CgaAttr::Color(n % 16);
        working.setForeground(k);
        working.setBackground(k);
        cga.setAttr(working);
        out.print('#');
    }
    // The last character, n = 1518, left colour 14 on 14; without this reset the turning bar would
    // be drawn in it.
    working.setForeground(CgaAttr::WHITE);
    working.setBackground(CgaAttr::BLACK);
    working.setBlinkState(false);
    cga.setAttr(working);
    spinnerWait();

    setAttribute(CgaAttr::WHITE, CgaAttr::BLACK, false);
    cga.clear();
    setAttribute(CgaAttr::RED, CgaAttr::YELLOW, false);
    for (int i = 0; i <= 18; ++i) {
        // Down to row 9 at i = 9, then up again: i = 8 and i = 10 both give row 8. Each V is 19
        // columns wide, so the offsets set four side by side, up to column 18 + 57 = 75.
        int row = i <= 8 ? i : 18 - i;
        const int offsets[] = {0, 19, 38, 57};
        for (int offset : offsets) {
            cga.setCursor(i + offset, row);
            out.println("x");
        }
    }
    cga.setCursor(0, 11);
    setAttribute(CgaAttr::WHITE, CgaAttr::BLACK, false);

    out.println("Test der Sonderzeicheninterpretation:");
    out.println("Hier stehen jetzt fuenf Worte\nund auf der naechsten Zeile geht es weiter.\nHier "
                "wird gleich \"Hier\" ueberschrieben");
    spinnerWait();
    // The blank wipes the bar's last glyph. The cursor then goes up to the line that begins with
    // "Hier", where the \r before "Dort" returns it to column 0: four letters replace four.
    out.print("\r ");
    int column;
    int row;
    cga.getCursor(column, row);
    cga.setCursor(column, row - 1);
    setAttribute(CgaAttr::GREEN, CgaAttr::BLUE, false);
    out.println("\rDort\n");
    out.println("Das ist ein Testsatz, der laenger als 80 Zeichen sein soll. Mal sehen, ob der "
                "Zeilenumbruch klappt. Haha Haha Haha Haha Haha Haha Haha Haha.\n");

    out.println(SCROLL_TEXT);
    out.println("\n");
    spinnerWait();
    // 40 copies of 184 characters fill 92 rows, far more than the screen's 25, so it has to
    // scroll.
    for (int i = 0; i <= 39; ++i) {
        setAttribute(i % 16, CgaAttr::DARK_GREY, false);
        out.print(SCROLL_TEXT);
    }
    spinnerWait();

    // blueScreen() returns: the gates halt in a separate call, while here the tests go on.
    cga.blueScreen("Damn Fucking Error\n I hope that will never happen again\n\n BLUBB \n");
    spinnerWait();

    cga.clear();
    setAttribute(CgaAttr::WHITE, CgaAttr::BLACK, false);
    // Three umlauts as two UTF-8 bytes each. A hex escape takes in every hex digit that follows,
    // so the ; ends the last one.
    out.println("\n\nSonderzeichentest:\n\xC3\xA4\xC3\xB6\xC3\xBC;,:.-_");
    out.println();
    out.println("Ausgabe von Adressen...");
    out.println("Wie weit liegen sie auseinander? Warum?");
    int x = 5;
    int y = 6;
    out.print("x: ");
    out.print(static_cast<void*>(&x));
    out.print("; y: ");
    out.print(static_cast<void*>(&y));
    out.println("\n");

    out.println("Test von Grenzwerten:");
    // Unsigned, so that 0xFFFFFFFF is the largest value and not -1.
    unsigned int limit = 0;
    out.print("0x0: ");
    out.print(limit, 16);
    out.println();
    limit = 0xFFFFFFFF;
    out.print("0xFFFFFFFF: ");
    out.print(limit, 16);
    out.println("\n");

    out.println("Ende.");
    out.println("\n");
    spinnerWait();

    // The empty asm keeps the endless loop a loop: a loop without any effect may be assumed
    // to end.
    for (;;) {
        asm volatile("");
    }
}
