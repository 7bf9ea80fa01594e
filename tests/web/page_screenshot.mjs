// `make screenshot`'s picture of the web page: node tests/web/page_screenshot.mjs WEB_DIR PNG
// Serves WEB_DIR on 127.0.0.1, lets the kernel run until main has returned, and saves the
// whole page.

import path from "node:path";

import { kernelFinished, launch, serve } from "./browser.mjs";

const [web = "build/web", output = "docs/web-page.png"] = process.argv.slice(2);
const BOUND_MS = 90_000;

const server = await serve(web);
let chromium = null;
try {
    chromium = await launch();
    const page = await chromium.browser.newPage();
    await page.goto(server.url);
    await kernelFinished(page, BOUND_MS);
    await page.waitForFunction(() => document.body.dataset.state === "halted", { timeout: BOUND_MS });
    // The cursor's blink would make every picture differ: show it at the start of its blink.
    await page.evaluate(() => document.getAnimations().forEach((animation) => {
        animation.pause();
        animation.currentTime = 0;
    }));
    await page.screenshot({ path: output, fullPage: true });
    console.log(`Screenshot of the web page: ${path.relative(process.cwd(), path.resolve(output))}`);
} finally {
    if (chromium) {
        await chromium.close();
    }
    server.close();
}
