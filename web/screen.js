// The 80x25 colour text screen drawn from text memory as a CGA/VGA monitor shows it: code page
// 437 characters, the 16 colours (classes f0-f15 and b0-b15 in style.css), blinking
// characters and the hardware cursor. The text stays text, so it can be selected and read
// aloud, and the tests read it back.

import { COLUMNS, ROWS } from "./machine.js";

// Code page 437, the character set of the PC's character generator. 0 shows as a blank.
const CP437 =
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼" +
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂" +
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»" +
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" +
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

export const CHARACTERS = Array.from(CP437);
if (CHARACTERS.length !== 256) {
    throw new Error("the code page 437 table must have 256 characters");
}

// The classes of one attribute byte. With blinking on (the BIOS's setting), bit 7 blinks the
// character and the background has the 8 dark colours; with it off, bit 7 brightens the
// background.
export function attributeClasses(attribute, blinkEnabled) {
    const foreground = attribute & 0x0f;
    if (blinkEnabled) {
        const background = (attribute >> 4) & 0x07;
        return `f${foreground} b${background}` + (attribute & 0x80 ? " blink" : "");
    }
    return `f${foreground} b${(attribute >> 4) & 0x0f}`;
}

export class TextScreen {
    constructor(element) {
        this.element = element;
        this.rows = [];
        this.shown = []; // per row: the key it was last drawn from
        element.textContent = "";
        for (let row = 0; row < ROWS; row++) {
            const line = document.createElement("div");
            line.className = "row";
            element.appendChild(line);
            this.rows.push(line);
            this.shown.push(null);
        }
        this.clear();
    }

    // Redraws the rows that changed since the last call.
    update(memory, cursor, blinkEnabled) {
        const style = this.element.style;
        style.setProperty("--cursor-top", String(cursor.start / cursor.height));
        style.setProperty("--cursor-bottom", String(Math.min(cursor.end + 1, cursor.height) / cursor.height));
        for (let row = 0; row < ROWS; row++) {
            const cursorColumn = cursor.visible && cursor.row === row && cursor.start <= cursor.end
                ? cursor.column : -1;
            const cells = memory.subarray(2 * row * COLUMNS, 2 * (row + 1) * COLUMNS);
            const key = `${blinkEnabled ? 1 : 0},${cursorColumn},${cells.join(",")}`;
            if (this.shown[row] !== key) {
                this.drawRow(this.rows[row], cells, cursorColumn, blinkEnabled);
                this.shown[row] = key;
            }
        }
    }

    // A dark screen of blank cells, as before the machine has started.
    clear() {
        for (let row = 0; row < ROWS; row++) {
            this.rows[row].textContent = " ".repeat(COLUMNS);
            this.shown[row] = null;
        }
    }

    // One span per run of cells with the same attribute; the cursor's cell has its own.
    drawRow(line, cells, cursorColumn, blinkEnabled) {
        const fragment = document.createDocumentFragment();
        let column = 0;
        while (column < COLUMNS) {
            const attribute = cells[2 * column + 1];
            let end = column + 1;
            if (column !== cursorColumn) {
                while (end < COLUMNS && end !== cursorColumn && cells[2 * end + 1] === attribute) {
                    end++;
                }
            }
            let text = "";
            for (let i = column; i < end; i++) {
                text += CHARACTERS[cells[2 * i]];
            }
            const span = document.createElement("span");
            span.className = attributeClasses(attribute, blinkEnabled) +
                (column === cursorColumn ? " cursor" : "");
            span.textContent = text;
            fragment.appendChild(span);
            column = end;
        }
        line.replaceChildren(fragment);
    }
}
