// The page at ?speed=slow in headless Chromium, served from build/web: the kernel demo's
// activities take turns (a line of another activity between Anton's first and last), its
// lines stay whole, and the status says that main returned. The live view then lists Anton,
// Berta and Caesar as finished, each with some of its stack used, and its timeline shows each
// of them; with outputtest it says that the image has no activities. A PNG goes to
// build/web-artifacts/. Any failed request or script error on the page fails the test.

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { kernelFinished, pageLines, withPage } from "./browser.mjs";
import { lineProblems } from "./kernelLines.mjs";

const WEB = process.env.WEB_DIR || "build/web";
const ARTIFACTS = process.env.WEB_ARTIFACTS || "build/web-artifacts";
const BOUND_MS = 120_000;

// The demo's lines between Anton's first and his last, as the screen shows them.
function betweenAntonsLines(lines) {
    const first = lines.indexOf("Anton 0");
    const last = lines.indexOf("Anton 4");
    return first >= 0 && last > first ? lines.slice(first + 1, last) : [];
}

test("at speed=slow the kernel's activities take turns", async () => {
    await withPage(WEB, ARTIFACTS, "web-slow-failure.png", async ({ page, server, problems }) => {
        await page.goto(`${server.url}?speed=slow`);
        assert.equal(await page.$eval("#speed", (speed) => speed.value), "slow");

        await kernelFinished(page, BOUND_MS);
        const lines = await pageLines(page);
        assert.deepEqual(lineProblems(lines), [], lines.join("\n"));
        assert.equal(lines.filter((line) => line).length, 15, lines.join("\n"));
        assert.ok(betweenAntonsLines(lines).some((line) => !line.startsWith("Anton ")),
            `Anton printed all his lines in one go:\n${lines.join("\n")}`);
        assert.match(await page.$eval("#status", (status) => status.textContent), /main returned 0/);

        // The live view looks again at the next redraw after the halt: 50 ms.
        await page.waitForFunction(() => document.querySelectorAll("#activities tr[data-state=finished]").length >= 3,
            { timeout: 10_000 }).catch(() => {});
        const rows = await page.$$eval("#activities tbody tr", (found) => found.map((row) => ({
            name: row.dataset.name,
            state: row.dataset.state,
            used: Number(row.querySelector(".stack-use")?.dataset.used ?? -1),
        })));
        assert.deepEqual(rows.map((row) => row.name).sort(), ["Anton", "Berta", "Caesar"], JSON.stringify(rows));
        for (const row of rows) {
            assert.equal(row.state, "finished", JSON.stringify(row));
            assert.ok(row.used > 0, `${row.name}'s stack shows no use: ${JSON.stringify(row)}`);
        }
        const held = await page.$$eval("#timeline [data-name]", (slots) => [...new Set(slots.map((slot) => slot.dataset.name))]);
        assert.deepEqual(held.sort(), ["Anton", "Berta", "Caesar"]);
        assert.match(await page.$eval("#activities .ticks", (line) => line.textContent), /ticks while the kernel ran: [1-9]/);
        await page.screenshot({ path: path.join(ARTIFACTS, "web-slow.png"), fullPage: true });

        await page.select("#image", "outputtest");
        await page.waitForFunction(() => /outputtest has no activities/.test(document.getElementById("activities").textContent),
            { timeout: BOUND_MS });
        assert.deepEqual(problems, []);
    });
});
