// What holds for the kernel's screen after main has returned, whatever the demo's activities
// and whatever they print (the demo's own table is tests/emu/kernel_demo.py, read by the QEMU
// tests of its output only): lines from the top row on, without gaps, and where lines read
// "Name i", each name's counters running 0, 1, ... in order, none lost or doubled.

// Problems with the screen's rows (all of them, blank ones included); none if the list is empty.
export function lineProblems(rows) {
    const lines = rows.filter((line) => line);
    const problems = [];
    if (lines.length === 0) {
        problems.push("the screen shows no lines");
    }
    if (rows.slice(0, lines.length).join("\n") !== lines.join("\n")) {
        problems.push("the lines do not start at the top without gaps");
    }
    const seen = new Map();
    for (const line of lines) {
        const match = /^([A-Za-z]+) (\d+)$/.exec(line);
        if (match) {
            seen.set(match[1], [...(seen.get(match[1]) || []), Number(match[2])]);
        }
    }
    for (const [name, counters] of seen) {
        if (counters.join() !== [...counters.keys()].join()) {
            problems.push(`${name} printed ${JSON.stringify(counters)}`);
        }
    }
    return problems;
}
