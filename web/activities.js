// The live view of the kernel's activities: each by name with its state, its time slice, the
// ticks left of it and its stack's use, the number of timer ticks, and a strip of which
// activity held the processor over the last seconds.
//
// Everything is read from the emulated machine's memory (and its stack pointer register)
// with the addresses and field offsets that `make web` takes from the image's debug
// information (web/layout.py, images/NAME.layout.json); the kernel does nothing for the view.
// The view collects the activities as the scheduler shows them: the running one, the ready
// queue and whoever waits in a join on any of them; then, from the kernel's list of all
// activities (Activity::all), those waiting in any other wait queue, by the queue's name
// (sleeping, waiting in a semaphore), and those not started. One that the scheduler no longer
// knows (its object ended, or it finished) is shown as finished, with what was last read of it.

// Most activities followed along a queue: more than any image has, and a queue whose links run
// through garbage ends soon.
const QUEUE_LIMIT = 64;
// The strip shows this much of the host's time, up to the last look.
export const TIMELINE_MS = 10_000;
// One colour per activity in the order they are first seen; the processor outside every
// activity (before the first, or main's flow once it is none) is grey.
const COLOURS = ["#1f6fd1", "#c2410c", "#15803d", "#9333ea", "#b45309", "#0e7490", "#be123c"];
const NO_ACTIVITY = "#9a9893";
const STATE_NAMES = {
    RUNNING: "running",
    READY: "ready",
    BLOCKED: "waiting in a join",
    FINISHED: "finished",
    CREATED: "created",
};

function hex(value) {
    return `0x${(value >>> 0).toString(16).padStart(8, "0")}`;
}

// The machine's memory as the kernel sees it: its page map is the identity, so a virtual address
// is the physical one.
class Memory {
    constructor(emulator) {
        this.emulator = emulator;
    }

    bytes(address, length) {
        return this.emulator.read_memory(address >>> 0, length);
    }

    word(address) {
        const b = this.bytes(address, 4);
        return (b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)) >>> 0;
    }

    text(address, limit = 32) {
        const b = this.bytes(address, limit);
        let text = "";
        for (let i = 0; i < b.length && b[i] !== 0; i++) {
            text += String.fromCharCode(b[i]);
        }
        return text;
    }
}

export class ActivityView {
    constructor(element) {
        this.element = element;
        this.clear("Loading…");
    }

    clear(message) {
        this.layout = null;
        this.memory = null;
        this.known = new Map(); // address -> what the view knows of the activity
        this.samples = []; // {time, holder}: holder is an activity's address or 0
        this.ticks = 0;
        this.lastCount = null;
        this.closed = false;
        this.stackTable = null;
        this.element.replaceChildren();
        const note = document.createElement("p");
        note.className = "note";
        note.textContent = message;
        this.element.appendChild(note);
    }

    // layout: the image's layout JSON; image: its name, for the message where it has none.
    attach(emulator, layout, image, countTicks) {
        this.clear(layout.activities ? "No activity has run yet." :
            `${image} has no activities: it links no thread code, so there is nothing to show here.`);
        if (!layout.activities) {
            return;
        }
        this.layout = layout;
        this.memory = new Memory(emulator);
        this.emulator = emulator;
        this.countTicks = countTicks;
        this.build();
    }

    // Counts one timer tick while the processor runs the kernel (see app.js).
    tick() {
        this.ticks++;
    }

    build() {
        this.element.replaceChildren();
        const summary = document.createElement("p");
        summary.className = "ticks";
        this.summary = summary;
        const table = document.createElement("table");
        table.innerHTML = "<caption>Activities, as the scheduler's memory shows them</caption>" +
            "<thead><tr><th scope=\"col\">Activity</th><th scope=\"col\">State</th>" +
            "<th scope=\"col\">Slice (ticks)</th><th scope=\"col\">Ticks left</th>" +
            "<th scope=\"col\">Stack used (high-water mark)</th></tr></thead>";
        this.rows = document.createElement("tbody");
        table.appendChild(this.rows);
        const strip = document.createElement("div");
        strip.className = "timeline-frame";
        const label = document.createElement("p");
        label.className = "timeline-label";
        label.textContent = `Who held the processor over the last ${TIMELINE_MS / 1000} seconds (left: earlier, right: now):`;
        this.timeline = document.createElement("div");
        this.timeline.id = "timeline";
        this.timeline.className = "timeline";
        this.timeline.setAttribute("role", "img");
        strip.append(label, this.timeline);
        this.element.append(summary, table, strip);
    }

    // Reads the scheduler's state once, after every run of the emulator's main loop: cheap, so
    // that the strip sees every turn. `running`: whether the machine runs, so that the strip
    // stands still while it is paused or halted; `ended`: whether main has returned, after which
    // no activity runs again.
    look(running, ended) {
        if (!this.layout) {
            return;
        }
        const { offsets, scheduler } = this.layout;
        const m = this.memory;
        const active = m.word(scheduler + offsets.active);
        const seenNow = new Map(); // address -> state shown
        if (active !== 0) {
            seenNow.set(active, "RUNNING");
        }
        for (const address of this.queue(scheduler + offsets.readylist)) {
            seenNow.set(address, "READY");
        }
        for (let i = 0, found = [...seenNow.keys()]; i < found.length && i < QUEUE_LIMIT; i++) {
            for (const waiter of this.queue(found[i] + offsets.joiners)) {
                if (!seenNow.has(waiter)) {
                    seenNow.set(waiter, "BLOCKED");
                    found.push(waiter);
                }
            }
        }
        const { states } = this.layout;
        let listed = 0;
        for (let address = m.word(this.layout.allActivities); address !== 0 && listed < QUEUE_LIMIT;
            address = m.word(address + offsets.nextOfAll), listed++) {
            const state = m.word(address + offsets.state);
            if (!seenNow.has(address) && (state === states.BLOCKED || state === states.CREATED)) {
                seenNow.set(address, state === states.BLOCKED ? "BLOCKED" : "CREATED");
            }
        }
        for (const [address, shown] of seenNow) {
            const activity = this.learn(address);
            activity.shown = shown;
            activity.waiting = shown === "BLOCKED" ? this.waitText(address) : null;
            activity.quantum = m.word(address + offsets.quantum) | 0;
            activity.sliceLeft = m.word(address + offsets.sliceLeft) | 0;
            if (activity.stack === null) {
                const stackPointer = address === active ? this.emulator.v86.cpu.reg32[4] >>> 0
                    : m.word(address + offsets.context);
                activity.stack = this.stacks().find((stack) =>
                    stackPointer >= stack.bottom && stackPointer <= stack.bottom + stack.size) || null;
            }
        }
        // An activity is out of the scheduler's sight for a few instructions inside a switch;
        // one that stays out of it while the processor makes progress has finished (or, for
        // main's flow, its body returned and its object ended, which leaves its state as it was).
        const progressed = this.emulator.get_instruction_counter() !== this.lastCount;
        this.lastCount = this.emulator.get_instruction_counter();
        const finished = this.layout.states.FINISHED;
        for (const [address, activity] of this.known) {
            if (seenNow.has(address)) {
                activity.misses = 0;
            } else if (activity.shown !== "FINISHED") {
                activity.misses += progressed ? 1 : 0;
                if (ended || activity.misses >= 2 || m.word(address + offsets.state) === finished) {
                    activity.shown = "FINISHED";
                }
            }
        }
        // The strip runs while the machine does, up to the look that finds main returned.
        if (running || (ended && !this.closed)) {
            this.closed = ended;
            const now = performance.now();
            this.samples.push({ time: now, holder: active });
            const last = this.samples[this.samples.length - 1];
            if (last && last.holder === active && this.samples.length > 1 &&
                this.samples[this.samples.length - 2].holder === active) {
                last.time = now; // a longer turn: one sample less to keep
            } else {
                this.samples.push({ time: now, holder: active });
            }
            while (this.samples.length > 1 && this.samples[1].time < now - TIMELINE_MS) {
                this.samples.shift();
            }
        }
    }

    // What a blocked activity waits for, by the name of its wait queue.
    waitText(address) {
        const { offsets } = this.layout;
        const queue = this.memory.word(address + offsets.waitingIn);
        if (queue === 0) {
            return STATE_NAMES.BLOCKED;
        }
        const name = this.memory.text(this.memory.word(queue + offsets.waitQueueName));
        return name === "join" ? STATE_NAMES.BLOCKED : name === "sleep" ? "sleeping" : `waiting in ${name}`;
    }

    // The activities of a queue, from the Schedulable links to the objects they lie in.
    queue(queueAddress) {
        const { offsets } = this.layout;
        const found = [];
        let link = this.memory.word(queueAddress + offsets.queueHead);
        while (link !== 0 && found.length < QUEUE_LIMIT) {
            found.push((link - offsets.schedulable) >>> 0);
            link = this.memory.word(link + offsets.next);
        }
        return found;
    }

    // The image's stacks, from the table the start-up paints them by (platform/memory/stacks.h).
    stacks() {
        if (!this.stackTable) {
            const [start, end] = this.layout.stackTable;
            this.stackTable = [];
            for (let entry = start; entry + 12 <= end; entry += 12) {
                this.stackTable.push({
                    name: this.memory.text(this.memory.word(entry)),
                    bottom: this.memory.word(entry + 4),
                    size: this.memory.word(entry + 8),
                });
            }
        }
        return this.stackTable;
    }

    // The bytes of a stack ever used: from its top down to the lowest word that no longer
    // holds the paint.
    stackUse(stack) {
        const paint = this.layout.stackPaint >>> 0;
        const bytes = this.memory.bytes(stack.bottom, stack.size);
        let untouched = 0;
        while (untouched + 4 <= stack.size &&
               ((bytes[untouched] | (bytes[untouched + 1] << 8) | (bytes[untouched + 2] << 16) |
                 (bytes[untouched + 3] << 24)) >>> 0) === paint) {
            untouched += 4;
        }
        return stack.size - untouched;
    }

    learn(address) {
        let activity = this.known.get(address);
        if (!activity) {
            const vtable = this.memory.word(address);
            const kind = this.layout.classes.find((c) => vtable >= c.vtable[0] && vtable < c.vtable[1]);
            let name = null;
            if (kind && kind.name !== undefined) {
                name = this.memory.text(this.memory.word(address - kind.activity + kind.name));
            }
            activity = {
                address,
                name: name || `${kind ? kind.class : "Activity"} at ${hex(address)}`,
                className: kind ? kind.class : "?",
                colour: COLOURS[this.known.size % COLOURS.length],
                stack: null,
                shown: "READY",
                misses: 0,
                quantum: 0,
                sliceLeft: 0,
            };
            this.known.set(address, activity);
        }
        return activity;
    }

    // Shows what the looks found, with the stacks' use as it is now; at the page's redraw.
    render() {
        if (!this.layout) {
            return;
        }
        this.summary.textContent = `Timer ticks while the kernel ran: ${this.ticks}. ` +
            (this.known.size ? "" : "No activity has run yet.");
        const rows = [];
        for (const activity of this.known.values()) {
            const row = document.createElement("tr");
            row.dataset.name = activity.name;
            const stateText = activity.shown === "BLOCKED" && activity.waiting ? activity.waiting
                : STATE_NAMES[activity.shown];
            row.dataset.state = stateText;
            const name = document.createElement("th");
            name.scope = "row";
            const swatch = document.createElement("span");
            swatch.className = "swatch";
            swatch.style.background = activity.colour;
            name.append(swatch, activity.name);
            name.title = `${activity.className} at ${hex(activity.address)}`;
            const cells = [stateText, String(activity.quantum),
                activity.shown === "RUNNING" ? String(activity.sliceLeft) : "–"];
            row.appendChild(name);
            for (const text of cells) {
                const cell = document.createElement("td");
                cell.textContent = text;
                row.appendChild(cell);
            }
            row.appendChild(this.stackCell(activity));
            rows.push(row);
        }
        this.rows.replaceChildren(...rows);
        this.renderTimeline();
    }

    stackCell(activity) {
        const cell = document.createElement("td");
        if (!activity.stack) {
            cell.textContent = "unknown";
            return cell;
        }
        const used = this.stackUse(activity.stack);
        const bar = document.createElement("meter");
        bar.min = 0;
        bar.max = activity.stack.size;
        bar.value = used;
        bar.title = `${used} of ${activity.stack.size} bytes`;
        const text = document.createElement("span");
        text.className = "stack-use";
        text.dataset.used = String(used);
        text.textContent = ` ${used} of ${activity.stack.size} bytes (${activity.stack.name})`;
        cell.append(bar, text);
        return cell;
    }

    renderTimeline() {
        const slots = [];
        const samples = this.samples;
        const names = [];
        for (let i = 0; i + 1 < samples.length; i++) {
            let end = i + 1;
            while (end + 1 < samples.length && samples[end].holder === samples[i].holder) {
                end++;
            }
            const holder = this.known.get(samples[i].holder);
            const slot = document.createElement("span");
            slot.className = "slot";
            slot.style.flexGrow = String(samples[end].time - samples[i].time);
            slot.style.background = holder ? holder.colour : NO_ACTIVITY;
            if (holder) {
                slot.dataset.name = holder.name;
                names.push(holder.name);
            }
            slot.title = holder ? holder.name : "no activity (the BIOS, the start-up, main's flow outside them)";
            slots.push(slot);
            i = end - 1;
        }
        if (samples.length > 0 && samples[0].time > samples[samples.length - 1].time - TIMELINE_MS) {
            // Before the first look: nothing known yet.
            const empty = document.createElement("span");
            empty.className = "slot empty";
            empty.style.flexGrow = String(TIMELINE_MS - (samples[samples.length - 1].time - samples[0].time));
            slots.unshift(empty);
        }
        this.timeline.replaceChildren(...slots);
        this.timeline.setAttribute("aria-label", names.length
            ? `In turn: ${names.join(", ")}` : "No activity has held the processor yet");
    }
}
