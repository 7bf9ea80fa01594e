// The page's keyboard switch, on a page whose kernel has finished: shown and off at first, so a
// key typed on the page never reaches the emulated PC; switched on, it hands the focus to the
// screen and each key reaches the PC's keyboard controller as two scancodes, press and release;
// switched off again, keys stay on the page. The kernel reads no keys: they wait in the
// controller's buffer, which is what is counted. The switch is off again at the end.

import assert from "node:assert/strict";

const BOUND_MS = 90_000;

const buffered = (page) => page.evaluate(() => window.emulator.v86.cpu.devices.ps2.kbd_buffer.length);

// Keys reach the PC only while the keyboard switch is on.
export async function keysReachThePcOnlyWhileSwitchedOn(page) {
    const keyboardSwitch = await page.$("#keyboard");
    assert.ok(await keyboardSwitch.boundingBox(), "the switch is shown");
    assert.equal(await page.$eval("#keyboard", (box) => box.checked), false, "off at first");
    assert.match(await page.$eval("label.switch", (label) => label.textContent), /Keyboard to the PC/);
    const before = await buffered(page);

    await page.focus(".screen-frame");
    await page.keyboard.press("KeyA");
    await keyboardSwitch.click();
    assert.equal(await page.$eval("#keyboard", (box) => box.checked), true);
    assert.equal(await page.evaluate(() => document.activeElement.className), "screen-frame");
    await page.keyboard.press("KeyB");
    await page.waitForFunction((count) => window.emulator.v86.cpu.devices.ps2.kbd_buffer.length >= count,
        { timeout: BOUND_MS }, before + 2);
    // Only B, pressed and released: A was typed while the switch was off.
    assert.equal(await buffered(page), before + 2);

    await keyboardSwitch.click();
    await page.focus(".screen-frame");
    await page.keyboard.press("KeyC");
    await keyboardSwitch.click();
    await page.keyboard.press("KeyD");
    await page.waitForFunction((count) => window.emulator.v86.cpu.devices.ps2.kbd_buffer.length >= count,
        { timeout: BOUND_MS }, before + 4);
    assert.equal(await buffered(page), before + 4, "C was typed while the switch was off");
    await keyboardSwitch.click();
    assert.equal(await page.$eval("#keyboard", (box) => box.checked), false);
}
