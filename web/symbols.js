// Turns addresses in what the kernel writes (a crash report's registers and backtrace) into
// function names. The table comes from `make web`: `nm -n -S -C --defined-only` on the image,
// after one "# code START END" line per executable section (from `objdump -h`), so that only
// values inside the image's code are taken for code addresses.

const CODE_RANGE = /^# code ([0-9a-fA-F]+) ([0-9a-fA-F]+)\s*$/;
// nm: address, size (only where the symbol has one), type letter, name (may contain blanks).
const SYMBOL = /^([0-9a-fA-F]+) (?:([0-9a-fA-F]+) )?([A-Za-z]) (.+)$/;
// Eight hexadecimal digits, with or without 0x, not part of a longer run of hexadecimal digits.
const CANDIDATE = /(?<![0-9A-Fa-f])(?:0[xX])?([0-9A-Fa-f]{8})(?![0-9A-Fa-f])/g;

export class SymbolTable {
    constructor(ranges, symbols) {
        this.ranges = ranges; // [{start, end}], end exclusive
        this.symbols = symbols; // [{address, size, name}] sorted by address
    }

    static parse(text) {
        const ranges = [];
        const symbols = [];
        for (const line of text.split("\n")) {
            const range = CODE_RANGE.exec(line);
            if (range) {
                ranges.push({ start: parseInt(range[1], 16), end: parseInt(range[2], 16) });
                continue;
            }
            const symbol = SYMBOL.exec(line.trimEnd());
            if (symbol) {
                symbols.push({
                    address: parseInt(symbol[1], 16),
                    size: symbol[2] === undefined ? null : parseInt(symbol[2], 16),
                    name: symbol[4],
                });
            }
        }
        const table = new SymbolTable(ranges, []);
        // Only names inside the code: nm also lists data, absolute values and, under link-time
        // optimisation, weak symbols at small addresses.
        table.symbols = symbols.filter((symbol) => table.inCode(symbol.address));
        table.symbols.sort((a, b) => a.address - b.address);
        return table;
    }

    inCode(address) {
        return this.ranges.some((range) => address >= range.start && address < range.end);
    }

    // "name" or "name+0x1a" for an address inside the code, null for any other value.
    lookup(address) {
        if (!this.inCode(address)) {
            return null;
        }
        let low = 0;
        let high = this.symbols.length - 1;
        let found = -1;
        while (low <= high) {
            const middle = (low + high) >> 1;
            if (this.symbols[middle].address <= address) {
                found = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        if (found < 0) {
            return null;
        }
        // Of several names at one address, prefer one that has a size: a function over a label.
        let symbol = this.symbols[found];
        for (let i = found; i >= 0 && this.symbols[i].address === symbol.address; i--) {
            if (this.symbols[i].size !== null) {
                symbol = this.symbols[i];
                break;
            }
        }
        const offset = address - symbol.address;
        return offset === 0 ? symbol.name : `${symbol.name}+0x${offset.toString(16)}`;
    }

    // The text cut into pieces: {text} as it was, and {text, symbol} for each value that is a
    // code address, so that a page can show the name beside the value.
    annotate(text) {
        const pieces = [];
        let last = 0;
        for (const match of text.matchAll(CANDIDATE)) {
            const symbol = this.lookup(parseInt(match[1], 16));
            if (symbol === null) {
                continue;
            }
            if (match.index > last) {
                pieces.push({ text: text.slice(last, match.index) });
            }
            pieces.push({ text: match[0], symbol });
            last = match.index + match[0].length;
        }
        if (last < text.length) {
            pieces.push({ text: text.slice(last) });
        }
        return pieces;
    }

    // The text with " <name+0x..>" after every code address.
    symbolize(text) {
        return this.annotate(text)
            .map((piece) => (piece.symbol ? `${piece.text} <${piece.symbol}>` : piece.text))
            .join("");
    }
}

export const EMPTY_TABLE = new SymbolTable([], []);
