// The live view of the activities (web/activities.js) on the sleep example, whose activities
// wait in a wait queue of their own: its sleepers are shown as "sleeping", by the name the
// example gives its queue. The image boots in v86 under Node.js with its layout made by
// web/layout.py, as web/assemble makes it; the view looks after every run of v86's main loop,
// as on the page, and renders its rows into a small stand-in for the page's elements. Once main
// has returned, every activity it saw is finished.
//
// The test runs the main loop itself, run after run with no pause, on the slow processor's
// v86.wasm (web/slow.js: 1003 steps a run instead of 100003) and on a clock that counts
// instructions, so that every run of the test makes the same looks. A run ends after a
// millisecond of machine time: at the slow processor's 32 ns an instruction, with a tick due
// every 7800 instructions, and the sleepers wait most of the time. The semaphore example's
// waits last a few hundred instructions, shorter than a run, and whether a look falls into one
// depends on the compiler's code: it is not checked here.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { Machine, ROOT } from "./v86machine.mjs";

const { ActivityView } = await import(pathToFileURL(path.join(ROOT, "web", "activities.js")).href);
const { slowWasm } = await import(pathToFileURL(path.join(ROOT, "web", "slow.js")).href);
// v86.wasm with the slow processor's short runs between looks at the timer.
const SHORT_RUNS = slowWasm(fs.readFileSync(path.join(ROOT, "web", "node_modules", "v86", "build", "v86.wasm")));
// Runs before a case fails: each example returns from main well within it.
const RUN_LIMIT = 20_000;

// The elements the view makes and fills: children, dataset, style, attributes and text.
class FakeElement {
    constructor(tag) {
        this.tagName = tag;
        this.children = [];
        this.dataset = {};
        this.style = {};
        this.attributes = {};
        this.textContent = "";
        this.innerHTML = "";
    }

    append(...children) {
        this.children.push(...children);
    }

    appendChild(child) {
        this.children.push(child);
        return child;
    }

    replaceChildren(...children) {
        this.children = children;
    }

    setAttribute(name, value) {
        this.attributes[name] = String(value);
    }
}

globalThis.document = { createElement: (tag) => new FakeElement(tag) };

function layoutOf(image) {
    return JSON.parse(execFileSync(process.env.GDB || "gdb",
        ["-batch", "-nx", "-x", path.join(ROOT, "web", "layout.py"), image], { encoding: "utf8" }));
}

// The machine's clock for the wasm file and for v86's devices: the instructions counted, each
// nsPerInstruction of machine time, plus the time a halted processor skipped to its next
// timer event.
class InstructionClock {
    constructor(nsPerInstruction) {
        this.nsPerInstruction = nsPerInstruction;
        this.emulator = null;
        this.first = 0;
        this.skipped = 0;
    }

    now() {
        if (!this.emulator) {
            return performance.now();
        }
        const counted = (this.emulator.get_instruction_counter() - this.first) >>> 0;
        return this.base + (counted * this.nsPerInstruction) / 1e6 + this.skipped;
    }

    start(emulator) {
        this.base = performance.now();
        this.first = emulator.get_instruction_counter();
        this.emulator = emulator;
    }
}

// Boots the image, then runs its main loop here, run by run, with a look after each, until the
// look after main has returned; returns every state text each activity was shown with, and the
// states of the rows at the end.
async function watch(image, name, nsPerInstruction) {
    const layout = layoutOf(image);
    assert.equal(layout.activities, true, `${name} has no activities in its layout`);
    const view = new ActivityView(new FakeElement("section"));
    const clock = new InstructionClock(nsPerInstruction);
    const machine = await Machine.boot(image, name, undefined, async (imports) => {
        imports.env.microtick = () => clock.now();
        const { instance } = await WebAssembly.instantiate(SHORT_RUNS, imports);
        return instance.exports;
    });
    const { emulator } = machine;
    const v86Class = emulator.v86.constructor;
    const hostClock = v86Class.microtick;
    const seen = new Map(); // activity name -> Set of state texts
    try {
        // The runs below take over from v86's own, which stop at their next turn.
        emulator.stop();
        clock.start(emulator);
        v86Class.microtick = () => clock.now();
        view.attach(emulator, layout, name, () => {});
        for (let runs = 1; ; runs++) {
            const before = emulator.get_instruction_counter();
            const untilNextEvent = emulator.v86.cpu.main_loop();
            if (emulator.get_instruction_counter() === before) {
                clock.skipped += Math.max(untilNextEvent, 0.001);
            }
            const ended = machine.debug.includes("main returned");
            view.look(true, ended);
            view.render();
            const rows = view.rows.children.map((row) => row.dataset);
            for (const row of rows) {
                if (!seen.has(row.name)) {
                    seen.set(row.name, new Set());
                }
                seen.get(row.name).add(row.state);
            }
            assert.equal(machine.reboots, 0, `${name} rebooted\n${machine.report()}`);
            if (ended) {
                assert.match(machine.debug, /main returned 0\n/, machine.report());
                console.log(`${name}: ${runs} runs, ${emulator.get_instruction_counter() - clock.first} ` +
                    `instructions; states seen: ${describe(seen)}`);
                return { seen, rows: rows.map((row) => row.state) };
            }
            assert.ok(runs < RUN_LIMIT, `${name}: main did not return within ${RUN_LIMIT} runs\n` +
                `${machine.report()}\nstates seen: ${describe(seen)}`);
        }
    } finally {
        v86Class.microtick = hostClock;
        await machine.destroy();
    }
}

function describe(seen) {
    return JSON.stringify(Object.fromEntries([...seen].map(([name, states]) => [name, [...states]])));
}

const CASES = [
    // Three sleepers; main's flow is the first, then joins the others.
    { name: "sleep_example", image: process.env.SLEEP_EXAMPLE_IMAGE || "build/sleep_example",
        waiting: "sleeping", activities: 3, nsPerInstruction: 32 },
];

const STATES = new Set(["running", "ready", "waiting in a join", "created", "finished"]);

for (const example of CASES) {
    test(`${example.name}: shown "${example.waiting}" while waiting, finished at the end`, async () => {
        const { seen, rows } = await watch(example.image, example.name, example.nsPerInstruction);
        assert.equal(seen.size, example.activities, describe(seen));
        const waiters = [...seen].filter(([, states]) => states.has(example.waiting));
        assert.ok(waiters.length > 0, `no activity shown "${example.waiting}": ${describe(seen)}`);
        const allowed = new Set([...STATES, example.waiting]);
        for (const [name, states] of seen) {
            const others = [...states].filter((state) => !allowed.has(state));
            assert.deepEqual(others, [], `${name} shown in states no activity of ${example.name} is in`);
        }
        assert.deepEqual(rows, Array(example.activities).fill("finished"), describe(seen));
    });
}
