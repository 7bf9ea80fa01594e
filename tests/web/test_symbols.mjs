// The serial panel's names for code addresses: a fixture crash report against a fixture table
// in the format `make web` writes, then the table made from the real kernel image.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const { SymbolTable } = await import(pathToFileURL(path.join(HERE, "..", "..", "web", "symbols.js")).href);

const fixture = (name) => fs.readFileSync(path.join(HERE, "fixtures", name), "utf8");

// Each line of fixtures/crash-report.txt as the panel shows it.
const SYMBOLIZED = [
    "*** Page fault in the kernel ***",
    // Values outside the code (a null address, stack and data addresses, short values) stay.
    "CR2=00000000 error code=00000002",
    "EIP=00100E5A <Clock::handle()+0x4a> CS=0008 EFLAGS=00010046",
    "EAX=00000000 EBX=00108F20 ECX=0000000A EDX=000003D5",
    "ESI=00000000 EDI=00000000 EBP=00109FC8 ESP=00109FB0",
    "backtrace: 0x00101412 <main+0x112> 0x0010117C <haltAfterMain+0x2c> 0x00100058 <interrupt_common+0xa>",
    "eip 00100e5a <Clock::handle()+0x4a>, return to 0010177f <Clock::handle() [clone .cold]+0x3>",
    // The code ends before 0010179A; the weak symbol nm lists far below it is no code.
    "end of code 0010179A, before it 00101799 <switchContext+0x14>, data 00102004, weak 0000A175",
    "long runs 0123456700100E5A 00100E5A00100E5A",
];

test("a crash report's code addresses get their function names, nothing else does", () => {
    const table = SymbolTable.parse(fixture("kernel.sym"));
    const report = fixture("crash-report.txt").trimEnd().split("\n");
    assert.equal(report.length, SYMBOLIZED.length);
    report.forEach((line, index) => assert.equal(table.symbolize(line), SYMBOLIZED[index]));
});

test("an address at a symbol shows its name alone, one name for several at one address", () => {
    const table = SymbolTable.parse(fixture("kernel.sym"));
    assert.equal(table.lookup(0x00101300), "main");
    assert.equal(table.lookup(0x00100795), "Clock::~Clock()+0x5");
    assert.equal(table.lookup(0x00100000), "__image_start");
    assert.equal(table.lookup(0x000fffff), null);
    assert.deepEqual(table.annotate("at 0x00101300."), [
        { text: "at " },
        { text: "0x00101300", symbol: "main" },
        { text: "." },
    ]);
});

test("a sized function and a label at one address: the function's name, in either order", () => {
    const code = "# code 00100000 00100100\n";
    const func = "00100040 00000020 T handle\n";
    const label = "00100040 t handle_entry\n";
    const orders = [["label first", code + label + func], ["function first", code + func + label]];
    for (const [order, text] of orders) {
        const table = SymbolTable.parse(text);
        assert.equal(table.lookup(0x00100040), "handle", order);
        assert.equal(table.lookup(0x00100047), "handle+0x7", order);
    }
});

test("the table make web writes for the kernel names its functions", () => {
    const image = process.env.KERNEL_IMAGE || "build/kernel";
    const web = process.env.WEB_DIR || "build/web";
    const table = SymbolTable.parse(fs.readFileSync(path.join(web, "images", "kernel.sym"), "utf8"));
    // Demangled: clang gives a freestanding main a C++ name.
    const nm = execFileSync("nm", ["-C", image], { encoding: "utf8" });
    const entry = (name) => nm.match(new RegExp(`^([0-9a-f]{8}) [A-Za-z] (${name}(\\(.*\\))?)$`, "m"));
    const address = (name) => parseInt(entry(name)[1], 16);
    const mainName = entry("main")[2];
    const hex = (value) => value.toString(16).toUpperCase().padStart(8, "0");
    const main = address("main");
    const halt = address("haltAfterMain");
    assert.equal(table.symbolize(`EIP=${hex(main + 3)} ESP=${hex(address("stack0") + 16)}`),
        `EIP=${hex(main + 3)} <${mainName}+0x3> ESP=${hex(address("stack0") + 16)}`);
    assert.equal(table.symbolize(`backtrace: 0x${hex(halt)}`), `backtrace: 0x${hex(halt)} <haltAfterMain>`);
});
