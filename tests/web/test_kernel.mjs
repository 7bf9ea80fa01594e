// The kernel image in v86: "main returned 0" on the debug console, after the activities' whole
// lines (tests/web/kernelLines.mjs).
//
// v86 checks its timers only between blocks of many instructions and raises at most one
// timer interrupt per check, dropping the periods it missed; at the kernel's 4000 ticks a
// second it delivers only a few dozen, so here each activity usually prints all its lines in
// one slice, as in QEMU at its own speed. That is the emulator's limit, not the kernel's: the
// activities taking turns is checked in QEMU under -icount (tests/emu/test_kernel.py). The
// test prints how many ticks arrived.

import assert from "node:assert/strict";
import { test } from "node:test";

import { lineProblems } from "./kernelLines.mjs";
import { Machine } from "./v86machine.mjs";

const IMAGE = process.env.KERNEL_IMAGE || "build/kernel";
const WHITE_ON_BLACK = 0x0f;
const BOUND_MS = 90_000;

test("the activities print whole lines and main returns 0", async () => {
    const machine = await Machine.boot(IMAGE, "kernel");
    const cpu = machine.emulator.v86.cpu;
    let ticks = 0;
    const raise = cpu.device_raise_irq;
    cpu.device_raise_irq = (line) => {
        ticks += line === 0 ? 1 : 0;
        return raise.call(cpu, line);
    };
    try {
        const started = Date.now();
        await machine.waitForMessage("main returned", BOUND_MS);
        const screen = machine.screen();
        const lines = screen.lines.filter((line) => line);
        assert.deepEqual(lineProblems(screen.lines), [], machine.report());
        for (let row = 0; row < lines.length; row++) {
            assert.deepEqual(new Set(screen.attrs(row)), new Set([WHITE_ON_BLACK]), `row ${row}`);
        }
        assert.deepEqual([screen.cursor.column, screen.cursor.row], [0, lines.length], "cursor below the lines");
        assert.match(machine.debug + machine.serial, /main returned 0\n/);
        assert.equal(machine.reboots, 0);
        console.log(`order: ${lines.join(", ")}`);
        console.log(`timer interrupts delivered: ${ticks} in ${Date.now() - started} ms ` +
            "(the kernel programs 4000 a second)");
    } finally {
        await machine.destroy();
    }
});
