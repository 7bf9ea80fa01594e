// The page in headless Chromium, served from build/web as `make web-serve` serves it: one
// browser for all its checks, one after the other, each in a browser context of its own. One
// alone: node --test-name-pattern=slow tests/web/test_browser.mjs
//   page_images.mjs           both images boot, the serial panel names functions, keys reach
//                             the PC only while the switch is on (page_keyboard_switch.mjs),
//                             the keyboard chooses the image, pause and restart, a phone's width
//   page_slow.mjs             at ?speed=slow the activities take turns; the live view

import { after, describe, test } from "node:test";

import { closeShared } from "./browser.mjs";
import { theImagesBoot } from "./page_images.mjs";
import { activitiesTakeTurnsAtSlowSpeed } from "./page_slow.mjs";

after(closeShared);

describe("the page in Chromium", () => {
    test("the page boots the kernel, then outputtest to its colour table", theImagesBoot);
    test("at speed=slow the kernel's activities take turns", activitiesTakeTurnsAtSlowSpeed);
});
