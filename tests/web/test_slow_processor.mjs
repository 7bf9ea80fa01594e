// The slow processor's bursts (web/slow.js) on a fake emulator, whose main loop runs or stays
// halted as the test says: a burst in which instructions were counted moves the machine's clock
// by those instructions alone, however far off the next timer event is; a burst in which the
// processor stayed halted (its instruction count did not move) moves the clock on to its next
// timer event. Written against that behaviour, not against the speed's constants.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.join(HERE, "..", "..");
const { SlowProcessor } = await import(pathToFileURL(path.join(ROOT, "web", "slow.js")).href);
const WASM = path.join(ROOT, "web", "node_modules", "v86", "build", "v86.wasm");

// Instructions counted in one running burst: a few of the demo's lines.
const INSTRUCTIONS = 100_000;

// Runs one burst per step, each step [instructions counted, milliseconds until the next timer
// event as the main loop returns them], on an emulator as much like v86's as the processor
// uses; returns the machine's clock at the start of each burst and after the last.
async function clockAtEachBurst(steps) {
    // v86's class: its devices read the machine's time through microtick.
    class FakeV86 {
        static microtick() {
            return performance.now();
        }
    }
    const times = [];
    let counter = 0;
    const processor = new SlowProcessor(fs.readFileSync(WASM));
    const emulator = {
        get_instruction_counter: () => counter >>> 0,
        v86: new FakeV86(),
    };
    const done = new Promise((resolve) => {
        emulator.v86.cpu = {
            main_loop() {
                times.push(FakeV86.microtick());
                if (times.length > steps.length) {
                    processor.stop();
                    resolve();
                    return 0;
                }
                const [instructions, untilNextEvent] = steps[times.length - 1];
                counter += instructions;
                return untilNextEvent;
            },
        };
    });
    // Before the kernel: the bursts follow each other without a person's pace.
    processor.start(emulator, () => false);
    await done;
    return times;
}

function advances(times) {
    return times.slice(1).map((time, index) => time - times[index]);
}

function assertClose(actual, expected, message) {
    assert.ok(Math.abs(actual - expected) <= 1e-6 * Math.max(1, Math.abs(expected)),
        `${message}: ${actual} ms, not ${expected} ms`);
}

test("a running burst moves the clock by its instructions alone", async () => {
    const [one, farEvent, twice] = advances(await clockAtEachBurst([
        [INSTRUCTIONS, 0.5], [INSTRUCTIONS, 50], [2 * INSTRUCTIONS, 0.5]]));
    assert.ok(one > 0, `${INSTRUCTIONS} instructions took no time: ${one} ms`);
    assertClose(farEvent, one, "the same instructions with the next event 50 ms away");
    assertClose(twice, 2 * one, "twice the instructions");
});

test("a halted burst moves the clock on to the next timer event", async () => {
    const [toEvent, longer, due] = advances(await clockAtEachBurst([[0, 7], [0, 40], [0, 0]]));
    assertClose(toEvent, 7, "halted with the next event 7 ms away");
    assertClose(longer, 40, "halted with the next event 40 ms away");
    // An event due at once: time still moves, so that the processor is not halted for ever.
    assert.ok(due > 0, `halted with an event due, the clock stood still: ${due} ms`);
});
