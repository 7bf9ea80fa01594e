// What the browser test and `make screenshot` share: serving a folder the way `make web-serve`
// does (Python's http.server on 127.0.0.1, here on a free port), and Debian's Chromium,
// headless, in a fresh profile, driven by puppeteer-core (which downloads no browser).

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { crashSummary, whyStopped } from "./kernelStop.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "..", "..");
const PUPPETEER = path.join(ROOT, "web", "node_modules", "puppeteer-core", "lib", "esm", "puppeteer", "puppeteer-core.js");
if (!fs.existsSync(PUPPETEER)) {
    throw new Error(`${PUPPETEER} is missing: run tools/setup (npm ci in web/)`);
}
const { default: puppeteer } = await import(pathToFileURL(PUPPETEER).href);

const CHROMIUM_FLAGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

// Serves `folder` on 127.0.0.1 on a port the system picks; resolves with {url, close}.
export function serve(folder, timeoutMs = 20_000) {
    const server = spawn("python3", ["-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"],
        { stdio: ["ignore", "pipe", "pipe"] });
    return new Promise((resolve, reject) => {
        let output = "";
        const timer = setTimeout(() => {
            server.kill();
            reject(new Error(`http.server did not start within ${timeoutMs / 1000} s: ${output}`));
        }, timeoutMs);
        const look = (chunk) => {
            output += chunk;
            const port = /Serving HTTP on 127\.0\.0\.1 port (\d+)/.exec(output);
            if (port) {
                clearTimeout(timer);
                resolve({
                    url: `http://127.0.0.1:${port[1]}/`,
                    close: () => server.kill(),
                });
            }
        };
        server.stdout.on("data", look);
        server.stderr.on("data", (chunk) => (output += chunk));
        server.on("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`http.server ended (${code}): ${output}`));
        });
    });
}

// Chromium with a profile of its own, removed again by close().
export async function launch() {
    const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
    if (!fs.existsSync(executablePath)) {
        throw new Error(`Chromium is missing (${executablePath}): run tools/setup`);
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kernel-web-chromium-"));
    const browser = await puppeteer.launch({
        executablePath,
        headless: true,
        userDataDir: profile,
        args: CHROMIUM_FLAGS,
        defaultViewport: { width: 1100, height: 900 },
    });
    return {
        browser,
        async close() {
            await browser.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// The page's screen as text rows, read from what it shows.
export function pageLines(page) {
    return page.$$eval("#screen .row", (rows) => rows.map((row) => row.textContent.trimEnd()));
}

// Collects what went wrong on the page: script errors, failed requests, error responses,
// and any request for something not under `origin`: the page must load nothing from elsewhere.
export function watchForProblems(page, origin) {
    const problems = [];
    page.on("request", (request) => {
        const url = request.url();
        if (!url.startsWith(origin) && !url.startsWith(`blob:${origin}`) && !url.startsWith("data:")) {
            problems.push(`request to another site: ${url}`);
        }
    });
    page.on("pageerror", (error) => problems.push(`script error: ${error.message}`));
    page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
    page.on("response", (response) => {
        if (response.status() >= 400) {
            problems.push(`${response.status()} for ${response.url()}`);
        }
    });
    return problems;
}

// Waits until `condition(lines)` holds for the page's screen; fails at once when the page
// reports an error or `problems` (from watchForProblems) has one, or after `timeoutMs`.
export async function waitForScreen(page, description, condition, timeoutMs, problems = []) {
    const started = Date.now();
    for (;;) {
        const [state, status] = await page.evaluate(() => [document.body.dataset.state,
            document.getElementById("status").textContent]);
        if (state === "error") {
            throw new Error(`the page reports: ${status}`);
        }
        await failIfStopped(page, description);
        if (problems.length) {
            throw new Error(`while waiting for ${description}: ${problems.join("; ")}`);
        }
        const lines = await pageLines(page);
        if (condition(lines)) {
            return lines;
        }
        if (Date.now() - started > timeoutMs) {
            throw new Error(`no ${description} on the page within ${timeoutMs / 1000} s ` +
                `(state ${state}: ${status})\n${lines.join("\n")}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

// Counts in window.kernelReboots how often the page's running emulator reboots the PC (a reset
// through a port), or ends where a PC would reset (v86's main loop throws on a triple fault,
// and the machine is stopped there): each machine the page starts is watched once it runs, so
// the reboot that v86 does while it sets up a machine is not counted.
export async function countReboots(page) {
    await page.evaluateOnNewDocument(() => {
        window.kernelReboots = 0;
        setInterval(() => {
            const cpu = window.emulator && window.emulator.v86 && window.emulator.v86.cpu;
            const state = document.body && document.body.dataset.state;
            if (cpu && !cpu.rebootsCounted && (state === "running" || state === "paused")) {
                cpu.rebootsCounted = true;
                const reboot = cpu.reboot_internal;
                cpu.reboot_internal = (...args) => {
                    window.kernelReboots++;
                    return reboot.apply(cpu, args);
                };
                const emulator = window.emulator;
                const loop = cpu.main_loop;
                cpu.main_loop = (...args) => {
                    try {
                        return loop.apply(cpu, args);
                    } catch (error) {
                        window.kernelReboots++;
                        emulator.stop();
                        return 0;
                    }
                };
            }
        }, 20);
    });
}

// Until the kernel's main has returned, as the page's debug console panel shows it.
export async function kernelFinished(page, timeoutMs) {
    await page.waitForFunction(() => {
        const text = document.getElementById("debug").textContent;
        return text.includes("main returned") || text.includes("not written yet: ") ||
            /kernel halted: [^\n]*\n/.test(text) || window.kernelReboots > 0;
    }, { timeout: timeoutMs });
    await failIfStopped(page, "main's return");
}

// The text screen's rows as the emulator holds them: the page draws its screen a frame later.
function textRows(page) {
    return page.evaluate(() => {
        const device = window.emulator.v86.cpu.devices.vga;
        const start = device.start_address << 1;
        const memory = device.vga_memory;
        return Array.from({ length: 25 }, (_, row) => Array.from({ length: 80 },
            (_, column) => memory[start + 2 * (row * 80 + column)]).map(
            (code) => (code >= 32 && code < 127 ? String.fromCharCode(code) : " ")).join("").trimEnd());
    });
}

// The kernel stopped for good (a blue screen, a handout's stub) says so on the debug console:
// what a test waits for will not come. Fails with the screen's first rows and the crash report,
// and also where the PC has rebooted (countReboots).
export async function failIfStopped(page, description) {
    const [debug, serial, reboots] = await page.evaluate(() => [
        document.getElementById("debug").textContent,
        document.getElementById("serial").textContent, window.kernelReboots]);
    if (reboots > 0) {
        throw new Error(`the PC rebooted or v86 stopped (a triple fault?) while the page waited for ${description}\n` +
            `debug console: ${JSON.stringify(debug)}`);
    }
    const stopped = whyStopped(debug);
    if (stopped) {
        throw new Error(`the kernel stopped for good (${stopped}) while the page waited for ${description}\n` +
            crashSummary(await textRows(page), serial));
    }
}

// One server and one Chromium for all the pages a test script opens, one after the other,
// started by the first: starting the browser costs more than a page. closeShared() ends both; a
// script that uses withPage registers it with node:test's after().
let shared = null;

async function sharedBrowser(folder) {
    if (!shared) {
        const server = await serve(folder);
        try {
            shared = { folder, server, chromium: await launch() };
        } catch (error) {
            server.close();
            throw error;
        }
    }
    if (shared.folder !== folder) {
        throw new Error(`the shared browser serves ${shared.folder}, not ${folder}`);
    }
    return shared;
}

export async function closeShared() {
    const ending = shared;
    shared = null;
    if (ending) {
        await ending.chromium.close();
        ending.server.close();
    }
}

// Opens a page on the served folder, in a browser context of its own (no cookies, storage or
// cache from an earlier page), that watches for problems, and runs body({ page, server,
// problems }). On a failure a picture of the page goes to artifacts/name and its path into the
// error; the context ends either way.
export async function withPage(folder, artifacts, name, body) {
    fs.mkdirSync(artifacts, { recursive: true });
    const { server, chromium } = await sharedBrowser(folder);
    const context = await chromium.browser.createBrowserContext();
    let page = null;
    let problems = [];
    try {
        page = await context.newPage();
        await countReboots(page);
        problems = watchForProblems(page, server.url);
        await body({ page, server, problems });
    } catch (error) {
        if (page) {
            const picture = path.join(artifacts, name);
            await page.screenshot({ path: picture }).catch(() => {});
            error.message += `\n(picture of the page: ${picture})`;
        }
        throw error;
    } finally {
        if (problems.length) {
            console.log(problems.join("\n"));
        }
        await context.close();
    }
}
