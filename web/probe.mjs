import { V86 } from "v86";
import fs from "node:fs";
const root = "/work/wt-web/web/node_modules/v86/build/";
const img = fs.readFileSync(process.argv[2]);
const want = process.argv[3];
const e = new V86({
  wasm_path: root + "v86.wasm",
  bios: { buffer: fs.readFileSync("/usr/share/seabios/bios.bin").buffer },
  vga_bios: { buffer: fs.readFileSync("/usr/share/seabios/vgabios-stdvga.bin").buffer },
  multiboot: { buffer: img.buffer.slice(img.byteOffset, img.byteOffset + img.byteLength) },
  autostart: true, memory_size: 32 << 20, disable_keyboard: true, disable_mouse: true,
});
const t0 = Date.now();
let dbg = "", eoi = 0, firstEoi = 0, lastEoi = 0;
e.add_listener("emulator-ready", () => {
  const io = e.v86.cpu.io;
  io.register_write(0xE9, {}, b => { dbg += String.fromCharCode(b); });
  const cpu = e.v86.cpu; const orig = cpu.device_raise_irq;
  cpu.device_raise_irq = function (n) { if (n === 0) { eoi++; const now = performance.now(); if (!firstEoi) firstEoi = now; lastEoi = now; } return orig.apply(this, arguments); };
});
function text() {
  const m = e.v86.cpu.devices.vga.vga_memory; let s = "";
  for (let r = 0; r < 25; r++) { let l = ""; for (let c = 0; c < 80; c++) { const ch = m[2*(r*80+c)]; l += ch >= 32 && ch < 127 ? String.fromCharCode(ch) : " "; } s += l.trimEnd() + "\n"; }
  return s;
}
const iv = setInterval(() => {
  const t = text();
  if (t.includes(want) || Date.now() - t0 > 150000) {
    const u = process.cpuUsage();
    console.log("wall", Date.now() - t0, "cpu", (u.user + u.system) / 1000, "instr", e.get_instruction_counter(), "dbg", JSON.stringify(dbg));
    console.log("eoi", eoi, "over ms", lastEoi - firstEoi, "rate/s", eoi / ((lastEoi - firstEoi) / 1000));
    console.log(t); process.exit(0);
  }
}, 100);
