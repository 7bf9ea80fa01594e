// The page in headless Chromium, served from build/web as `make web-serve` serves it: the
// kernel's whole lines with "main returned 0", the serial panel's function names, the keyboard
// switch (page_keyboard_switch.mjs), then outputtest
// chosen with the keyboard up to its first stage, the colour table, in CGA colours with its
// blinking half. A PNG of each goes to build/web-artifacts/. Any failed request, request to
// another site or script error on the page fails the test.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { kernelFinished, pageLines, waitForScreen, withPage } from "./browser.mjs";
import { lineProblems } from "./kernelLines.mjs";
import { keysReachThePcOnlyWhileSwitchedOn } from "./page_keyboard_switch.mjs";

const WEB = process.env.WEB_DIR || "build/web";
const ARTIFACTS = process.env.WEB_ARTIFACTS || "build/web-artifacts";
const BOUND_MS = 90_000;

const colourTable = (lines) =>
    lines.includes("Es folgen alle Farbkombinationen:") &&
    lines.slice(19, 23).join("").split("X").length - 1 === 256;

// Colour and background of the span of one screen cell's run, and whether it blinks. A
// blinking span is read at the start of its blink, when its character shows.
function cellStyle(page, row, spanIndex) {
    return page.$eval(`#screen .row:nth-child(${row + 1})`, (line, index) => {
        const span = line.children[index];
        for (const animation of span.getAnimations()) {
            animation.pause();
            animation.currentTime = 0;
        }
        const style = getComputedStyle(span);
        return {
            text: span.textContent,
            color: style.color,
            background: style.backgroundColor,
            blinks: style.animationName === "blink",
        };
    }, spanIndex);
}

// The page boots the kernel, then outputtest to its colour table; the keyboard switch in between.
export async function theImagesBoot() {
    await withPage(WEB, ARTIFACTS, "web-failure.png", async ({ page, server, problems }) => {
        await page.goto(server.url);

        await kernelFinished(page, BOUND_MS);
        assert.deepEqual(problems, []);
        const kernel = await pageLines(page);
        assert.deepEqual(lineProblems(kernel), [], kernel.join("\n"));
        assert.match(await page.$eval("#status", (status) => status.textContent), /main returned 0/);
        assert.deepEqual(await cellStyle(page, 0, 0),
            { text: kernel[0].padEnd(80), color: "rgb(255, 255, 255)", background: "rgb(0, 0, 0)", blinks: false },
            "white on black");
        await page.screenshot({ path: path.join(ARTIFACTS, "web-kernel.png") });

        // The serial panel: lines written to COM1's data port as the kernel would write them
        // show main's address with its name.
        const symbols = fs.readFileSync(path.join(WEB, "images", "kernel.sym"), "utf8");
        // clang gives a freestanding main a C++ name: the panel shows it as the table has it.
        const [, mainAddress, mainName] = /^([0-9a-f]{8}) [0-9a-f]{8} [Tt] (main(\(\))?)$/m.exec(symbols);
        const main = parseInt(mainAddress, 16);
        const hex = (value) => value.toString(16).toUpperCase().padStart(8, "0");
        // A stack pointer on the boot stack, which no symbol names: a fixed number could lie in
        // the code of a larger image.
        const [, stackTop] = /^([0-9a-f]{8}) [Bb] boot_stack_top$/m.exec(symbols);
        const esp = hex(parseInt(stackTop, 16) - 0x50);
        const report = `EIP=${hex(main + 3)} ESP=${esp}\nbacktrace: 0x${hex(main)}\n`;
        await page.evaluate((text) => {
            for (const character of text) {
                window.emulator.v86.cpu.io.port_write8(0x3f8, character.charCodeAt(0));
            }
        }, report);
        await page.waitForFunction(() => document.querySelectorAll("#serial .symbol").length === 2,
            { timeout: BOUND_MS });
        assert.equal(await page.$eval("#serial", (panel) => panel.textContent),
            `EIP=${hex(main + 3)} <${mainName}+0x3> ESP=${esp}\nbacktrace: 0x${hex(main)} <${mainName}>\n`);

        await keysReachThePcOnlyWhileSwitchedOn(page);

        // Keyboard only: the image list takes the focus and the arrow key chooses outputtest.
        await page.focus("#image");
        await page.keyboard.press("ArrowDown");
        await page.waitForFunction(() => new URLSearchParams(location.search).get("image") === "outputtest",
            { timeout: BOUND_MS });
        // Paused by the page itself in the turn that shows the whole table: outputtest goes on to
        // its next screens, and on a loaded host it would before the cells below are read.
        await page.waitForFunction(() => {
            const rows = [...document.querySelectorAll("#screen .row")].map((row) => row.textContent.trimEnd());
            const shown = rows.includes("Es folgen alle Farbkombinationen:") &&
                rows.slice(19, 23).join("").split("X").length - 1 === 256;
            // Once: the click's own change of the page runs this again.
            if (shown && document.body.dataset.state === "running") {
                document.getElementById("pause").click();
            }
            const debug = document.getElementById("debug").textContent;
            return shown || debug.includes("not written yet: ") || /kernel halted: [^\n]*\n/.test(debug) ||
                window.kernelReboots > 0;
        }, { polling: "mutation", timeout: BOUND_MS });
        const table = await waitForScreen(page, "the colour table of outputtest", colourTable, BOUND_MS, problems);
        assert.equal(await page.evaluate(() => document.body.dataset.state), "paused");
        assert.equal(table[0], "Test der formatierten Ausgabe zur Basis:");
        // Row 19 starts the table: one span per X, foreground 0-15 on black, then on blue.
        assert.deepEqual(await cellStyle(page, 19, 6),
            { text: "X", color: "rgb(170, 85, 0)", background: "rgb(0, 0, 0)", blinks: false }, "brown on black");
        assert.deepEqual(await cellStyle(page, 19, 30),
            { text: "X", color: "rgb(255, 255, 85)", background: "rgb(0, 0, 170)", blinks: false }, "yellow on blue");
        // The second half blinks: X number 128 + 16 + 12, in row 20, is light red on blue.
        assert.deepEqual(await cellStyle(page, 20, 76),
            { text: "X", color: "rgb(255, 85, 85)", background: "rgb(0, 0, 170)", blinks: true }, "blinking light red on blue");
        await page.screenshot({ path: path.join(ARTIFACTS, "web-outputtest.png") });
        await page.click("#pause");
        assert.equal(await page.evaluate(() => document.body.dataset.state), "running");

        // Pause and restart, from the keyboard: the emulated PC stops, then boots again.
        await page.focus("#pause");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.body.dataset.state === "paused" && !window.emulator.is_running(),
            { timeout: BOUND_MS });
        await page.keyboard.press("Enter");
        assert.equal(await page.evaluate(() => document.body.dataset.state), "running");
        const before = await page.evaluateHandle(() => window.emulator);
        await page.focus("#restart");
        await page.keyboard.press("Enter");
        const oldScreen = (await pageLines(page)).join("\n");
        await page.waitForFunction((old) => window.emulator !== old && document.body.dataset.state === "running",
            { timeout: BOUND_MS }, before);
        // The new run shows a screen of its own first, then the colour table; on a busy machine
        // a poll may miss the table's few seconds, so a later screen of the run counts too.
        let leftOldScreen = false;
        await waitForScreen(page, "outputtest again after the restart", (lines) => {
            leftOldScreen = leftOldScreen || lines.join("\n") !== oldScreen;
            return leftOldScreen && (colourTable(lines) || lines.some((line) => line.startsWith("Ende.")));
        }, BOUND_MS, problems);

        // A phone's width: the page does not widen; the screen scrolls inside its frame.
        await page.setViewport({ width: 360, height: 740 });
        const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
        assert.ok(widths[0] <= widths[1], `the page is ${widths[0]} px wide in a ${widths[1]} px window`);
        assert.equal((await pageLines(page)).length, 25, "the screen keeps its 25 rows");
        assert.deepEqual(problems, []);
    });
}
