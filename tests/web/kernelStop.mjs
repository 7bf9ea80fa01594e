// How a web test tells that the kernel has stopped for good, from what it wrote to the debug
// console: a handout's stub says "not written yet: <topic>", the fatal path ends its blue
// screen and crash report with "kernel halted: <the report's first line>"
// (platform/crash/CrashReport.h). What a test waits for then will not come.

export const NOT_WRITTEN_YET = /not written yet: \S+/;
// Whole, with its end of line: the line is written a byte at a time.
export const KERNEL_HALTED = /kernel halted: [^\n]*\n/;

// Why the kernel stopped for good; null while it runs.
export function whyStopped(debug) {
    const found = debug.match(NOT_WRITTEN_YET) || debug.match(KERNEL_HALTED);
    return found ? found[0].trimEnd() : null;
}

// For a failure's message: the screen's first rows (a blue screen's message and the summary
// under it) and the crash report's lines before its registers.
export function crashSummary(lines, serial) {
    const report = serial.match(/^\*\*\* crash report \*\*\*\n((?:(?:vector|halt|during|cause):? .*\n)*)/m);
    return ["screen:", ...lines.slice(0, 7).map((line) => "  |" + line),
        "crash report:" + (report ? "\n  " + report[1].trimEnd().split("\n").join("\n  ") : " none on the serial port")].join("\n");
}
