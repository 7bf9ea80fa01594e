// The output test image in v86, through three of its stages to the last: a few cells of each,
// character and attribute, as QEMU shows them (tests/emu/test_outputtest.py compares every
// cell there). Each stage is waited for by its screen text, with a bound.

import assert from "node:assert/strict";
import { test } from "node:test";

import { COLUMNS, Machine } from "./v86machine.mjs";

const IMAGE = process.env.OUTPUTTEST_IMAGE || "build/outputtest";
const BOUND_MS = 120_000;

const attribute = (foreground, background, blink = false) =>
    (blink ? 0x80 : 0) | ((background & 7) << 4) | (foreground & 0x0f);
const WHITE = attribute(15, 0);

const STAGES = [
    {
        name: "the colour table",
        // All 256 X of the table are on the screen.
        ready: (screen) => xCells(screen).length === 256,
        check(screen) {
            assert.equal(screen.lines[1], "Dezimal: -30 ; Binaer: 11111111111111111111111111100010 ; Hexadezimal: FFFFFFE2");
            assert.equal(screen.lines[18], "Es folgen alle Farbkombinationen:");
            const attributes = xCells(screen).map(([column, row]) => screen.cell(column, row)[1]);
            const expected = [];
            for (const blink of [false, true]) {
                for (let background = 0; background < 8; background++) {
                    for (let foreground = 0; foreground < 16; foreground++) {
                        expected.push(attribute(foreground, background, blink));
                    }
                }
            }
            assert.deepEqual(attributes, expected, "one X in each combination, in order");
            assert.deepEqual(screen.cell(0, 1), ["D", WHITE]);
        },
    },
    {
        name: "the blue screen",
        ready: (screen) => screen.lines[0] === "Error : Damn Fucking Error",
        check(screen) {
            const blue = attribute(15, 1);
            assert.deepEqual(screen.cell(0, 0), ["E", blue]);
            assert.deepEqual(screen.cell(1, 1), ["I", blue], "the second line starts after its blank");
            assert.deepEqual(screen.cell(79, 24), ["\0", blue], "the whole screen is blue");
        },
    },
    {
        // The image ends in an endless loop after a last turning bar, telling nobody: the
        // stage is reached when "Ende." is up and the bar shows in the first column.
        name: "the end",
        ready: (screen) => screen.lines[13] === "Ende." && screen.cell(0, 16)[0] === "/",
        check(screen) {
            assert.equal(screen.lines[2], "Sonderzeichentest:");
            assert.match(screen.lines[7], /^x: 0x[0-9A-F]{8}; y: 0x[0-9A-F]{8}$/);
            const [x, y] = screen.lines[7].match(/[0-9A-F]{8}/g).map((text) => parseInt(text, 16));
            assert.equal(Math.abs(x - y), 4, "two neighbouring ints on the stack");
            assert.equal(screen.lines[11], "0xFFFFFFFF: FFFFFFFF");
            assert.deepEqual(screen.cell(0, 13), ["E", WHITE]);
            assert.deepEqual(screen.cell(0, 16), ["/", WHITE]);
            assert.equal(screen.cursor.row, 16, "the cursor stays on the bar's line");
            assert.ok(screen.lines.slice(17).every((line) => line === ""), "nothing below the bar");
        },
    },
];

function xCells(screen) {
    const cells = [];
    for (let row = 19; row < 23; row++) {
        for (let column = 0; column < COLUMNS; column++) {
            if (screen.cell(column, row)[0] === "X") {
                cells.push([column, row]);
            }
        }
    }
    return cells;
}

test("the output test runs through its stages to the end", async () => {
    const machine = await Machine.boot(IMAGE, "outputtest");
    try {
        assert.ok(await machine.waitFor("the BIOS's blink mode", () => machine.blinkEnabled(), BOUND_MS),
            "attribute bit 7 blinks");
        for (const stage of STAGES) {
            const started = Date.now();
            const screen = await machine.waitFor(stage.name, stage.ready, BOUND_MS);
            try {
                stage.check(screen, machine);
            } catch (error) {
                error.message += `\nat ${stage.name}:\n${screen.render()}`;
                throw error;
            }
            console.log(`${stage.name}: after ${Date.now() - started} ms`);
        }
        assert.equal(machine.reboots, 0);
    } finally {
        await machine.destroy();
    }
});
