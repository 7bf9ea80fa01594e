// What the page and the Node tests read from a running v86 emulator: the text screen's memory
// and cursor as the emulated VGA holds them, and the bytes the kernel writes to the debug
// console port. v86 has no public call for these; they live in its VGA object and I/O port
// table, which is why the dependency is pinned to one version (web/package.json).

export const ROWS = 25;
export const COLUMNS = 80;
export const CELLS = ROWS * COLUMNS;

// Emulators put what is written to this port on their debug console; v86 has no device
// there, so the page and the tests install one.
export const DEBUG_CONSOLE_PORT = 0xe9;

// The machine the page boots, and the Node tests with it: v86's options for the multiboot
// image and the BIOS images (ArrayBuffers) and the path of v86's WebAssembly file. keyboard:
// v86's built-in keyboard, which takes the keys typed anywhere on the page (the Tab key too)
// while keyboard_set_status(true) lets it; the page has it, switched off, and Node has no
// keys to take.
export function machineOptions(wasmPath, bios, vgaBios, image, keyboard = false) {
    return {
        wasm_path: wasmPath,
        bios: { buffer: bios },
        vga_bios: { buffer: vgaBios },
        multiboot: { buffer: image },
        memory_size: 32 * 1024 * 1024,
        vga_memory_size: 2 * 1024 * 1024,
        autostart: false,
        disable_keyboard: !keyboard,
        disable_mouse: true,
        disable_speaker: true,
    };
}

function vga(emulator) {
    const device = emulator.v86 && emulator.v86.cpu && emulator.v86.cpu.devices.vga;
    if (!device || !device.vga_memory) {
        throw new Error("this v86 version keeps its VGA state elsewhere: update web/machine.js");
    }
    return device;
}

// A copy of the 2000 cells (character, attribute) from the CRT controller's start address on,
// the bytes a program sees at 0xB8000.
export function textMemory(emulator) {
    const device = vga(emulator);
    const start = device.start_address << 1;
    return device.vga_memory.slice(start, start + 2 * CELLS);
}

// The hardware cursor as the CRT controller shows it: column, row, whether it is switched on,
// and its first and last scan line within a character of `height` scan lines.
export function cursor(emulator) {
    const device = vga(emulator);
    const position = device.cursor_address - device.start_address;
    return {
        column: position % COLUMNS,
        row: Math.floor(position / COLUMNS),
        // Bit 5 of the cursor start register switches the cursor off.
        visible: (device.cursor_scanline_start & 0x20) === 0,
        start: device.cursor_scanline_start & 0x1f,
        end: device.cursor_scanline_end & 0x1f,
        height: (device.max_scan_line & 0x1f) + 1,
    };
}

// Bit 3 of the attribute controller's mode register: attribute bit 7 blinks the character
// (set by the BIOS) instead of brightening the background.
export function blinkEnabled(emulator) {
    return (vga(emulator).attribute_mode & 0x08) !== 0;
}

// Calls `receive(byte)` for every byte written to the debug console port. Call it once the
// emulator is loaded ("emulator-loaded" event), before it runs.
export function listenToDebugConsole(emulator, receive) {
    const io = emulator.v86 && emulator.v86.cpu && emulator.v86.cpu.io;
    if (!io || typeof io.register_write !== "function") {
        throw new Error("this v86 version has no I/O port table: update web/machine.js");
    }
    io.register_write(DEBUG_CONSOLE_PORT, {}, (byte) => receive(byte & 0xff));
}

// The screen's rows as text: printable ASCII as it is, every other byte as a blank, trailing
// blanks removed.
export function screenLines(memory) {
    const lines = [];
    for (let row = 0; row < ROWS; row++) {
        let line = "";
        for (let column = 0; column < COLUMNS; column++) {
            const code = memory[2 * (row * COLUMNS + column)];
            line += code >= 32 && code < 127 ? String.fromCharCode(code) : " ";
        }
        lines.push(line.trimEnd());
    }
    return lines;
}
