// The page: boots the chosen kernel image in v86 (loaded by index.html as the global V86),
// draws its text screen, and shows what the kernel writes to COM1 and to the debug console
// with code addresses turned into function names. Every file comes from this folder.

import { ActivityView } from "./activities.js";
import { sourceUrl } from "./config.js";
import { blinkEnabled, cursor, listenToDebugConsole, machineOptions, textMemory } from "./machine.js";
import { TextScreen } from "./screen.js";
import { SlowProcessor } from "./slow.js";
import { EMPTY_TABLE, SymbolTable } from "./symbols.js";

const IMAGES = {
    kernel:
        "kernel: three activities (threads) that the timer preempts, Anton, Berta and Caesar, " +
        "print five lines each; when all have finished, main returns and the processor halts.",
    outputtest:
        "outputtest: screen and formatting tests that you check by eye, guided by German texts " +
        "(number bases, all colour combinations, blinking columns, cursor positioning, " +
        "scrolling, the blue screen); a turning bar in the first column marks each pause.",
};

const SPEEDS = {
    normal: "as fast as the emulator runs",
    slow: "slow: the timer ticks between the lines, so the activities visibly take turns",
};

// Most lines kept in a message panel; older ones scroll away.
const PANEL_LINES = 500;
// When loading counts as stalled.
const STALLED_MS = 20_000;
// How often the screen is redrawn from text memory: 20 times a second.
const REDRAW_MS = 50;

const page = {
    image: document.getElementById("image"),
    speed: document.getElementById("speed"),
    restart: document.getElementById("restart"),
    pause: document.getElementById("pause"),
    step: document.getElementById("step"),
    keyboard: document.getElementById("keyboard"),
    screenFrame: document.querySelector(".screen-frame"),
    status: document.getElementById("status"),
    description: document.getElementById("description"),
    screen: new TextScreen(document.getElementById("screen")),
    serial: document.getElementById("serial"),
    debug: document.getElementById("debug"),
    sources: document.getElementById("sources"),
    activities: new ActivityView(document.getElementById("activities")),
};

let emulator = null;
let slow = null; // the SlowProcessor that runs the emulator at speed=slow
let symbols = EMPTY_TABLE;
let generation = 0; // counts starts, so that a replaced emulator's late events are ignored

function setState(state, message) {
    document.body.dataset.state = state;
    page.status.textContent = message;
    page.pause.disabled = state !== "running" && state !== "paused";
    page.pause.textContent = state === "paused" ? "Continue" : "Pause";
    page.step.disabled = state !== "paused" || !slow;
}

function fail(error) {
    setState("error", `Error: ${error && error.message ? error.message : error}`);
    if (slow) {
        slow.pause();
    } else if (emulator) {
        emulator.stop();
    }
}

// A panel of lines: completed lines are shown with the names of the code addresses in them,
// the line still being written as it is. Its placeholder shows while it is empty (style.css).
class MessagePanel {
    constructor(element, onLine = () => {}) {
        this.element = element;
        this.onLine = onLine;
        this.clear();
    }

    clear() {
        this.open = "";
        this.lines = 0;
        this.openNode = document.createTextNode("");
        this.element.replaceChildren(this.openNode);
        this.element.dataset.empty = "true";
    }

    receive(byte) {
        delete this.element.dataset.empty;
        if (byte === 0x0a) {
            this.element.insertBefore(this.line(this.open), this.openNode);
            this.onLine(this.open);
            this.open = "";
            if (++this.lines > PANEL_LINES) {
                this.element.firstChild.remove();
                this.lines--;
            }
        } else if (byte !== 0x0d) {
            this.open += String.fromCharCode(byte);
        }
        this.openNode.textContent = this.open;
    }

    line(text) {
        const line = document.createElement("span");
        for (const piece of symbols.annotate(text)) {
            line.appendChild(document.createTextNode(piece.text));
            if (piece.symbol) {
                const name = document.createElement("span");
                name.className = "symbol";
                name.textContent = ` <${piece.symbol}>`;
                line.appendChild(name);
            }
        }
        line.appendChild(document.createTextNode("\n"));
        return line;
    }
}

const serial = new MessagePanel(page.serial);
const debug = new MessagePanel(page.debug, (line) => {
    const returned = /^main returned (-?\d+)/.exec(line);
    if (returned && document.body.dataset.state === "running") {
        setState("halted", `${page.image.value}: main returned ${returned[1]}; the processor has halted.`);
        if (slow) {
            slow.pause();
        }
    }
});

async function load(url) {
    const response = await fetch(url);
    if (!response.ok) {
        throw new Error(`cannot load ${url} (${response.status} ${response.statusText})`);
    }
    return response;
}

async function start(name, speed) {
    const mine = ++generation;
    if (slow) {
        slow.stop();
        slow = null;
    }
    // An emulator still loading its files is destroyed once it has loaded (below).
    if (emulator) {
        const old = emulator;
        emulator = null;
        if (old.v86) {
            await old.destroy();
        }
    }
    page.screen.clear();
    serial.clear();
    debug.clear();
    page.activities.clear(`Loading ${name}…`);
    page.description.textContent = IMAGES[name];
    setState("loading", `Loading ${name}…`);

    const [image, table, layout, bios, vgaBios, wasm] = await Promise.all([
        load(`images/${name}`).then((r) => r.arrayBuffer()),
        load(`images/${name}.sym`).then((r) => r.text()),
        load(`images/${name}.layout.json`).then((r) => r.json()),
        load("bios/bios.bin").then((r) => r.arrayBuffer()),
        load("bios/vgabios-stdvga.bin").then((r) => r.arrayBuffer()),
        speed === "slow" ? load("v86/v86.wasm").then((r) => r.arrayBuffer()) : null,
    ]);
    if (mine !== generation) {
        return;
    }
    symbols = SymbolTable.parse(table);
    const processor = wasm ? new SlowProcessor(wasm, restAsked()) : null;
    slow = processor;
    // v86 reports no failure to load its own files: say what to check if loading lasts.
    setTimeout(() => {
        if (mine === generation && document.body.dataset.state === "loading") {
            setState("loading", `Still loading ${name}… (are the v86/ files on the server?)`);
        }
    }, STALLED_MS);
    const options = machineOptions("v86/v86.wasm", bios, vgaBios, image, true);
    if (processor) {
        options.wasm_fn = processor.wasmFn();
    }
    const machine = new V86(options);
    emulator = machine;
    // For the browser's developer console, as in v86's own examples.
    window.emulator = machine;
    machine.add_listener("download-error", (event) => {
        if (mine === generation) {
            fail(new Error(`cannot load ${event.file_name}`));
        }
    });
    machine.add_listener("serial0-output-byte", (byte) => {
        if (mine === generation) {
            serial.receive(byte);
        }
    });
    machine.add_listener("emulator-loaded", () => {
        if (mine !== generation) {
            machine.destroy();
            return;
        }
        // v86 makes its keyboard only now, taking keys until told otherwise.
        machine.keyboard_set_status(page.keyboard.checked);
        try {
            listenToDebugConsole(machine, (byte) => debug.receive(byte));
        } catch (error) {
            fail(error);
            return;
        }
        const inKernel = () => symbols.inCode(machine.v86.cpu.get_real_eip() >>> 0);
        try {
            page.activities.attach(machine, layout, name);
            countTimerTicks(machine, inKernel, () => page.activities.tick());
            lookAfterEveryRun(machine);
        } catch (error) {
            fail(error);
            return;
        }
        if (processor) {
            processor.start(machine, inKernel);
        } else {
            machine.run();
        }
        setState("running", runningMessage());
    });
}

// The timer's requests to the interrupt controller (line 0) while the processor runs the
// kernel's code: the kernel counts no ticks itself, and its benchmarks stay as they are.
function countTimerTicks(machine, inKernel, count) {
    const cpu = machine.v86.cpu;
    const raise = cpu.device_raise_irq;
    if (typeof raise !== "function") {
        throw new Error("this v86 version raises interrupts elsewhere: update web/app.js");
    }
    cpu.device_raise_irq = (line) => {
        if (line === 0 && inKernel()) {
            count();
        }
        return raise.call(cpu, line);
    };
}

// The live view looks at the scheduler after every run of v86's main loop (about a line of the
// demo on the slow processor, a few lines at normal speed), so that it misses few turns.
function lookAfterEveryRun(machine) {
    const cpu = machine.v86.cpu;
    const mainLoop = cpu.main_loop;
    if (typeof mainLoop !== "function") {
        throw new Error("this v86 version has no main loop to look after: update web/app.js");
    }
    cpu.main_loop = () => {
        const untilNextEvent = mainLoop();
        if (machine === emulator) {
            try {
                const state = document.body.dataset.state;
                page.activities.look(state === "running", state === "halted");
            } catch (error) {
                fail(error);
            }
        }
        return untilNextEvent;
    };
}

function showActivities() {
    try {
        page.activities.render();
    } catch (error) {
        fail(error);
    }
}

function redraw() {
    if (!emulator || !emulator.v86 || document.body.dataset.state === "loading") {
        return;
    }
    try {
        page.screen.update(textMemory(emulator), cursor(emulator), blinkEnabled(emulator));
    } catch (error) {
        fail(error);
        return;
    }
    showActivities();
}

function runningMessage() {
    return `Running ${page.image.value}${slow ? " on the slow processor" : ""}.`;
}

// The slow processor's rest between bursts in milliseconds, where the address asks for one
// (?rest=100: a demonstration in a hurry, the browser test).
function restAsked() {
    const asked = Number(new URLSearchParams(window.location.search).get("rest"));
    return Number.isFinite(asked) && asked > 0 ? asked : undefined;
}

function chosen(parameter, choices, otherwise) {
    const asked = new URLSearchParams(window.location.search).get(parameter);
    return asked && Object.hasOwn(choices, asked) ? asked : otherwise;
}

function showSources() {
    for (const item of page.sources.querySelectorAll("[data-folder]")) {
        const folder = item.dataset.folder;
        const name = document.createElement(sourceUrl ? "a" : "code");
        if (sourceUrl) {
            name.href = `${sourceUrl}/${folder}`;
            name.appendChild(document.createElement("code")).textContent = `${folder}/`;
        } else {
            name.textContent = `${folder}/`;
        }
        item.prepend(name);
    }
}

function main() {
    if (typeof V86 !== "function") {
        fail(new Error("v86/libv86.js did not load"));
        return;
    }
    showSources();
    page.image.value = chosen("image", IMAGES, "kernel");
    page.speed.value = chosen("speed", SPEEDS, "normal");
    page.speed.title = SPEEDS[page.speed.value];
    const restart = () => start(page.image.value, page.speed.value).catch(fail);
    for (const [parameter, control] of [["image", page.image], ["speed", page.speed]]) {
        control.addEventListener("change", () => {
            const url = new URL(window.location.href);
            url.searchParams.set(parameter, control.value);
            window.history.replaceState(null, "", url);
            page.speed.title = SPEEDS[page.speed.value];
            restart();
        });
    }
    page.restart.addEventListener("click", restart);
    page.pause.addEventListener("click", () => {
        if (!emulator) {
            return;
        }
        if (document.body.dataset.state === "paused") {
            if (slow) {
                slow.resume();
            } else {
                emulator.run();
            }
            setState("running", runningMessage());
        } else if (document.body.dataset.state === "running") {
            if (slow) {
                slow.pause();
            } else {
                emulator.stop();
            }
            setState("paused", `Paused ${page.image.value}.`);
        }
    });
    page.step.addEventListener("click", () => {
        if (slow && document.body.dataset.state === "paused") {
            slow.step();
            redraw();
        }
    });
    // Off by default, so that the page's own keys (Tab, shortcuts) keep working. v86 takes
    // no key typed into a form field: the switch hands the focus to the screen.
    page.keyboard.checked = false;
    page.keyboard.addEventListener("change", () => {
        if (emulator) {
            emulator.keyboard_set_status(page.keyboard.checked);
        }
        if (page.keyboard.checked) {
            page.screenFrame.focus();
        }
    });
    window.addEventListener("unhandledrejection", (event) => fail(event.reason));
    setInterval(redraw, REDRAW_MS);
    restart();
}

main();
