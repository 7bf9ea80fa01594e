// The page at ?speed=slow in headless Chromium, served from build/web: the kernel demo's
// activities take turns (a line of another activity between the first activity's first and
// last lines: in the demo, between "Anton 0" and "Anton 4"), its lines stay whole, and the
// status says that main returned. The live view then lists every activity that printed as
// finished, each with some of its stack used, and its timeline shows each of them; with
// outputtest it says that the image has no activities. Whatever activities the demo has: the
// names come from the screen. Paused, the Step button runs the machine on by a burst and it
// stays paused. The page is loaded with short rests (?rest=): the turns do not depend on them
// (slow.js), and a person's pace is no test's. A PNG goes to
// build/web-artifacts/. Any failed request or script error on the page fails the test.

import assert from "node:assert/strict";
import path from "node:path";

import { failIfStopped, kernelFinished, pageLines, withPage } from "./browser.mjs";
import { lineProblems } from "./kernelLines.mjs";

const WEB = process.env.WEB_DIR || "build/web";
const ARTIFACTS = process.env.WEB_ARTIFACTS || "build/web-artifacts";
const BOUND_MS = 120_000;

// The names of the activities that printed, in the order of their first lines.
function printedNames(lines) {
    return [...new Set(lines.filter((line) => line).map((line) => line.split(" ")[0]))];
}

// The lines between the first and the last line of name, as the screen shows them.
function betweenLinesOf(name, lines) {
    const own = lines.map((line, index) => (line.split(" ")[0] === name ? index : -1)).filter((index) => index >= 0);
    return own.length > 1 ? lines.slice(own[0] + 1, own[own.length - 1]) : [];
}

// At speed=slow the kernel's activities take turns.
export async function activitiesTakeTurnsAtSlowSpeed() {
    await withPage(WEB, ARTIFACTS, "web-slow-failure.png", async ({ page, server, problems }) => {
        await page.goto(`${server.url}?speed=slow&rest=40`);
        assert.equal(await page.$eval("#speed", (speed) => speed.value), "slow");

        // Paused by the page itself in the turn that shows an activity's first line (a row that
        // begins with a name from the live view, not the firmware's text): the bursts are the
        // page's own timers, so none runs between that look and the pause, however slow the
        // host (a pause from here could come after the last line).
        await page.waitForFunction(() => {
            const debug = document.getElementById("debug").textContent;
            if (debug.includes("not written yet: ") || /kernel halted: [^\n]*\n/.test(debug) ||
                window.kernelReboots > 0) {
                return true;
            }
            const names = [...document.querySelectorAll("#activities tbody tr[data-name]")].map((row) => row.dataset.name);
            const rows = [...document.querySelectorAll("#screen .row")].map((row) => row.textContent);
            const printed = document.body.dataset.state === "running" &&
                rows.some((row) => names.some((name) => name && row.startsWith(`${name} `)));
            if (printed) {
                document.getElementById("pause").click();
            }
            return printed;
        }, { polling: "mutation", timeout: BOUND_MS });
        await failIfStopped(page, "an activity's first line");
        assert.equal(await page.evaluate(() => document.body.dataset.state), "paused");
        const shown = async () => (await pageLines(page)).filter((line) => line).length;
        const before = await shown();
        let steps = 0;
        while (await shown() === before && steps < 200) {
            await page.click("#step");
            steps += 1;
        }
        assert.ok(await shown() > before, `${steps} steps printed nothing`);
        assert.equal(await page.evaluate(() => document.body.dataset.state), "paused");
        await page.click("#pause");

        await kernelFinished(page, BOUND_MS);
        const lines = await pageLines(page);
        assert.deepEqual(lineProblems(lines), [], lines.join("\n"));
        const names = printedNames(lines);
        assert.ok(names.length > 1, `one activity printed alone:\n${lines.join("\n")}`);
        assert.ok(betweenLinesOf(names[0], lines).some((line) => !line.startsWith(`${names[0]} `)),
            `${names[0]} printed all its lines in one go:\n${lines.join("\n")}`);
        assert.match(await page.$eval("#status", (status) => status.textContent), /main returned 0/);

        // The live view looks again at the next redraw after the halt: 50 ms.
        await page.waitForFunction((count) => document.querySelectorAll("#activities tr[data-state=finished]").length >= count,
            { timeout: 10_000 }, names.length).catch(() => {});
        const rows = await page.$$eval("#activities tbody tr", (found) => found.map((row) => ({
            name: row.dataset.name,
            state: row.dataset.state,
            used: Number(row.querySelector(".stack-use")?.dataset.used ?? -1),
        })));
        assert.deepEqual(rows.map((row) => row.name).sort(), [...names].sort(), JSON.stringify(rows));
        for (const row of rows) {
            assert.equal(row.state, "finished", JSON.stringify(row));
            assert.ok(row.used > 0, `${row.name}'s stack shows no use: ${JSON.stringify(row)}`);
        }
        const held = await page.$$eval("#timeline [data-name]", (slots) => [...new Set(slots.map((slot) => slot.dataset.name))]);
        assert.deepEqual(held.sort(), [...names].sort());
        assert.match(await page.$eval("#activities .ticks", (line) => line.textContent), /ticks while the kernel ran: [1-9]/);
        await page.screenshot({ path: path.join(ARTIFACTS, "web-slow.png"), fullPage: true });

        await page.select("#image", "outputtest");
        await page.waitForFunction(() => /outputtest has no activities/.test(document.getElementById("activities").textContent),
            { timeout: BOUND_MS });
        assert.deepEqual(problems, []);
    });
}
