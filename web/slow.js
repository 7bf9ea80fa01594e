// The slow processor of `?speed=slow`: a machine whose timer ticks between the kernel demo's
// lines, so that its activities visibly take turns, run in short bursts that a person can
// follow.
//
// Why v86 needs help for that (measured with v86 0.5.462, README.md has the figures): it
// looks at its timer only between runs of 100003 counted steps and raises at most one
// interrupt per look, and its clock is the host's: on any host of today an activity prints all
// its lines within one slice. Here, for this one emulator:
// - its WebAssembly file is loaded with that run length lowered to RUN_STEPS, so that it looks
//   at the timer after each of the demo's busy waits (a wait of 10000 steps is run in one go
//   by v86 either way);
// - its clock counts instructions, as QEMU's -icount does: NS_PER_INSTRUCTION of machine
//   time pass per counted instruction, and a halted processor's clock jumps to its next timer
//   event (as QEMU's does with sleep=on), so a tick is due at every look and the BIOS's waits
//   end;
// - the page runs it in bursts, one call of v86's main loop (one millisecond of machine time,
//   about one line of the demo) and then PAUSE_MS of rest, during which the page redraws;
//   paused, step() runs one burst.

// v86's run length between looks at its timer: the one `i32.const 100003` in v86.wasm.
const V86_RUN_STEPS = 100003;
const RUN_STEPS = 1003;
const I32_CONST = 0x41;
// Machine time per counted instruction: a 250 us tick is due every 7800 instructions, well
// within one of the demo's lines (30000 instructions at -O2).
const NS_PER_INSTRUCTION = 32;
// Rest between bursts while the kernel runs: slow enough to follow the turns with the eye, the
// demo's 15 lines take nine to ten seconds. The page's address may ask for another (?rest=).
export const PAUSE_MS = 1300;
// The BIOS before the kernel runs in bursts without rest.
const BOOT_PAUSE_MS = 0;

// A three-byte signed LEB128 number, as WebAssembly encodes an i32.const (padded, as the format
// allows, so that a smaller number takes the place of a larger one byte for byte).
function leb3(value) {
    return [0x80 | (value & 0x7f), 0x80 | ((value >> 7) & 0x7f), (value >> 14) & 0x7f];
}

// v86.wasm with the shorter run; fails if this v86 does not have exactly one such constant.
export function slowWasm(bytes) {
    const wasm = new Uint8Array(bytes.slice(0));
    const needle = [I32_CONST, ...leb3(V86_RUN_STEPS)];
    const found = [];
    for (let i = 0; i + needle.length <= wasm.length; i++) {
        if (needle.every((byte, k) => wasm[i + k] === byte)) {
            found.push(i);
        }
    }
    if (found.length !== 1) {
        throw new Error(`v86.wasm has ${found.length} runs of ${V86_RUN_STEPS} steps, not one: ` +
            "this v86 version needs web/slow.js updated");
    }
    wasm.set([I32_CONST, ...leb3(RUN_STEPS)], found[0]);
    return wasm;
}

// The clock of one slow emulator: the host's until start(), then the instruction count's.
class InstructionClock {
    constructor() {
        this.emulator = null;
        this.base = null;
        this.firstInstruction = 0;
        this.skipped = 0;
    }

    start(emulator) {
        this.emulator = emulator;
        this.base = performance.now();
        this.firstInstruction = emulator.get_instruction_counter();
    }

    now() {
        if (this.base === null) {
            return performance.now();
        }
        const counted = (this.emulator.get_instruction_counter() - this.firstInstruction) >>> 0;
        return this.base + (counted * NS_PER_INSTRUCTION) / 1e6 + this.skipped;
    }

    // A halted processor's time passes at once up to its next timer event.
    skip(milliseconds) {
        this.skipped += Math.max(milliseconds, 0.001);
    }
}

// Runs one emulator slowly. options(): v86's options to extend with wasmFn(); after
// "emulator-loaded", start(emulator, inKernel) takes over from emulator.run().
export class SlowProcessor {
    constructor(wasmBytes, restMs = PAUSE_MS) {
        this.wasm = slowWasm(wasmBytes);
        this.restMs = restMs;
        this.clock = new InstructionClock();
        this.running = false;
        this.timer = null;
        this.v86Class = null;
        this.hostClock = null;
    }

    // For v86's wasm_fn option: the patched file, with the clock as its time source.
    wasmFn() {
        return async (imports) => {
            imports.env.microtick = () => this.clock.now();
            const { instance } = await WebAssembly.instantiate(this.wasm, imports);
            return instance.exports;
        };
    }

    // inKernel(): whether the processor has reached the kernel, after which bursts rest.
    start(emulator, inKernel) {
        this.emulator = emulator;
        this.inKernel = inKernel;
        // v86's devices read the same clock through the class's microtick.
        this.v86Class = emulator.v86.constructor;
        this.hostClock = this.v86Class.microtick;
        this.clock.start(emulator);
        this.v86Class.microtick = () => this.clock.now();
        this.resume();
    }

    resume() {
        if (!this.running) {
            this.running = true;
            this.schedule(0);
        }
    }

    pause() {
        this.running = false;
        clearTimeout(this.timer);
    }

    // Gives the host clock back, for the next emulator of the page.
    stop() {
        this.pause();
        if (this.v86Class) {
            this.v86Class.microtick = this.hostClock;
            this.v86Class = null;
        }
    }

    schedule(delay) {
        this.timer = setTimeout(() => this.burst(), delay);
    }

    // One burst of a paused processor, at once.
    step() {
        if (!this.running && this.emulator) {
            this.run();
        }
    }

    burst() {
        if (!this.running) {
            return;
        }
        this.run();
        if (this.running) {
            this.schedule(this.inKernel() ? this.restMs : BOOT_PAUSE_MS);
        }
    }

    run() {
        const cpu = this.emulator.v86.cpu;
        const before = this.emulator.get_instruction_counter();
        const untilNextEvent = cpu.main_loop();
        if (this.emulator.get_instruction_counter() === before) {
            this.clock.skip(untilNextEvent);
        }
    }
}
