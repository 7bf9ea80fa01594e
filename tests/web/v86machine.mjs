// Boots a kernel image in v86 under Node.js, as the web page does, and reads its screen.
//
// A test waits for something it can see (screen text, a line on the debug console or the
// serial port) with a bound; nothing sleeps for a fixed time. The machine starts from Debian's
// SeaBIOS; a reboot of the emulated PC, v86's own end where a PC would reset, or a kernel that has
// stopped for good (its fatal path's last line, or a handout's stub's, on the debug console),
// fails the wait at once.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { crashSummary, whyStopped } from "./kernelStop.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, "..", "..");
const V86_BUILD = path.join(ROOT, "web", "node_modules", "v86", "build");
const SEABIOS = process.env.SEABIOS || "/usr/share/seabios";

if (!fs.existsSync(path.join(V86_BUILD, "libv86.mjs"))) {
    throw new Error(`${V86_BUILD} is missing: run tools/setup (npm ci in web/)`);
}
const { V86 } = await import(pathToFileURL(path.join(V86_BUILD, "libv86.mjs")).href);
const machineState = await import(pathToFileURL(path.join(ROOT, "web", "machine.js")).href);
export const { COLUMNS, ROWS, screenLines } = machineState;

// How often a wait looks again.
const POLL_MS = 100;
function arrayBuffer(file) {
    const bytes = fs.readFileSync(file);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

export class Screen {
    constructor(memory, cursor) {
        this.memory = memory;
        this.cursor = cursor;
        this.lines = screenLines(memory);
    }

    // [character, attribute] of a cell, the character as a one-letter string.
    cell(column, row) {
        const index = 2 * (row * COLUMNS + column);
        return [String.fromCharCode(this.memory[index]), this.memory[index + 1]];
    }

    attrs(row) {
        return Array.from({ length: COLUMNS }, (_, column) => this.memory[2 * (row * COLUMNS + column) + 1]);
    }

    render() {
        const rule = "+" + "-".repeat(COLUMNS) + "+";
        const { column, row, visible } = this.cursor;
        return [rule, ...this.lines.map((line) => "|" + line.padEnd(COLUMNS) + "|"), rule,
            `cursor: (${column}, ${row})${visible ? "" : ", switched off"}`].join("\n");
    }
}

export class Machine {
    // wasmFn: v86's wasm_fn option, for a machine on another build of its WebAssembly file.
    constructor(image, name, wasmFn = null) {
        this.name = name;
        this.debug = "";
        this.serial = "";
        this.reboots = 0;
        this.failure = null;
        this.loaded = new Promise((resolve) => {
            // The page's own machine (web/machine.js).
            const options = machineState.machineOptions(
                path.join(V86_BUILD, "v86.wasm"),
                arrayBuffer(path.join(SEABIOS, "bios.bin")),
                arrayBuffer(path.join(SEABIOS, "vgabios-stdvga.bin")),
                arrayBuffer(image));
            if (wasmFn) {
                options.wasm_fn = wasmFn;
            }
            this.emulator = new V86(options);
            this.emulator.add_listener("serial0-output-byte", (byte) => {
                this.serial += String.fromCharCode(byte);
            });
            this.emulator.add_listener("emulator-loaded", () => {
                machineState.listenToDebugConsole(this.emulator, (byte) => {
                    this.debug += String.fromCharCode(byte);
                });
                // A triple fault or a reset through a port reboots the PC into the BIOS.
                const cpu = this.emulator.v86.cpu;
                const reboot = cpu.reboot_internal;
                cpu.reboot_internal = (...args) => {
                    this.reboots++;
                    return reboot.apply(cpu, args);
                };
                // Where v86 cannot go on as a PC would (a triple fault: "Unimplemented: #GP
                // handler"), its main loop throws: the machine is stopped there for good, and the
                // wait ends.
                const loop = cpu.main_loop;
                cpu.main_loop = (...args) => {
                    try {
                        return loop.apply(cpu, args);
                    } catch (error) {
                        this.failure = error;
                        this.emulator.stop();
                        return 0;
                    }
                };
                this.emulator.run();
                resolve();
            });
        });
    }

    static async boot(image, name, timeoutMs = 60_000, wasmFn = null) {
        const machine = new Machine(image, name, wasmFn);
        let timer;
        const late = new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`v86 did not load ${name} within ${timeoutMs / 1000} s`)), timeoutMs);
        });
        try {
            await Promise.race([machine.loaded, late]);
        } finally {
            clearTimeout(timer);
        }
        return machine;
    }

    screen() {
        return new Screen(machineState.textMemory(this.emulator), machineState.cursor(this.emulator));
    }

    blinkEnabled() {
        return machineState.blinkEnabled(this.emulator);
    }

    // What a failure message shows: the screen and both message channels.
    report() {
        return `${this.screen().render()}\ndebug console: ${JSON.stringify(this.debug)}\n` +
            `serial port: ${JSON.stringify(this.serial)}`;
    }

    // Resolves with the screen once `condition(screen, machine)` holds; fails after
    // `timeoutMs`, or at once if the machine rebooted or the kernel stopped for good.
    waitFor(description, condition, timeoutMs) {
        const started = Date.now();
        return new Promise((resolve, reject) => {
            const look = () => {
                const screen = this.screen();
                const stopped = whyStopped(this.debug);
                if (this.reboots > 0) {
                    reject(new Error(`${this.name} rebooted while waiting for ${description}\n${this.report()}`));
                } else if (this.failure) {
                    reject(new Error(`${this.name}: v86 stopped (${this.failure.message}; a triple fault?) while waiting for ${description}\n${this.report()}`));
                } else if (condition(screen, this)) {
                    resolve(screen);
                } else if (stopped) {
                    reject(new Error(`${this.name} stopped for good (${stopped}) while waiting for ${description}\n` +
                        `${crashSummary(screen.lines, this.serial)}\n${this.report()}`));
                } else if (Date.now() - started > timeoutMs) {
                    reject(new Error(`${this.name}: no ${description} within ${timeoutMs / 1000} s\n${this.report()}`));
                } else {
                    setTimeout(look, POLL_MS);
                }
            };
            look();
        });
    }

    // The screen text or debug/serial line, with the bound.
    waitForText(text, timeoutMs) {
        return this.waitFor(`"${text}" on the screen`, (screen) => screen.lines.some((line) => line.includes(text)), timeoutMs);
    }

    waitForMessage(text, timeoutMs) {
        return this.waitFor(`"${text}" on the debug console or serial port`,
            () => this.debug.includes(text) || this.serial.includes(text), timeoutMs);
    }

    async destroy() {
        await this.emulator.destroy();
    }
}
