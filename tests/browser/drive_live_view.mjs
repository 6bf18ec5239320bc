// Starts Debian's chromium (or firefox-esr, over WebDriver BiDi) once and
// does what the test asks on the simulator's live view, one command a line on
// standard input, one JSON answer a line on standard output. The first
// answer, {ready: true}, says the browser is up; starting it is the slow
// part, so one browser serves every case of a test script.
//
//   open URL          a new page on URL (the previous one closed), answered
//                     once it has drawn its first state
//   state             the page's last drawn state: {connected, statesDrawn,
//                     keyWord, litLeds, lcd: 80 strings of 128 digits, status}
//   lcd-pixels        the LCD as the page shows it: 160 rows of 256 "rrggbb"
//   click X Y [ctrl]  a click of the left button at panel coordinates
//   send TEXT         TEXT sent on the page's WebSocket as it is
//   eval EXPRESSION   the value of EXPRESSION in the page (tools/live_view_figures.py)
//   quit
//
// Usage: node drive_live_view.mjs [chromium|firefox]
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const browserName = process.argv[2] || "chromium";
const profile = mkdtempSync(join(tmpdir(), `zop-${browserName}-`));
// The machine may have no network: nothing of the browser's own may go out.
const launchOptions = {
  chromium: {
    executablePath: process.env.ZOP_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--disable-dev-shm-usage"],
  },
  firefox: {
    browser: "firefox",
    executablePath: process.env.ZOP_FIREFOX || "/usr/bin/firefox-esr",
    extraPrefsFirefox: { "network.proxy.type": 0, "app.update.enabled": false },
  },
}[browserName];
const browser = await puppeteer.launch({ ...launchOptions, headless: true, userDataDir: profile });

function answer(value) {
  process.stdout.write(JSON.stringify(value) + "\n");
}

// The page on URL once it has drawn the panel's first state, and where its
// panel lies in the viewport.
async function openPage(url) {
  const page = await browser.newPage();
  await page.goto(url, { timeout: 0 }); // the test bounds every wait
  await page.waitForFunction(() => window.zopLiveView && window.zopLiveView.statesDrawn > 0,
                             { timeout: 0 });
  return { page, box: await (await page.$("#panel")).boundingBox() };
}

try {
  answer({ ready: true });
  let page = null;
  let box = null;
  const commands = createInterface({ input: process.stdin });
  for await (const line of commands) {
    const [verb, ...rest] = line.trim().split(" ");
    if (verb === "open") {
      if (page) await page.close();
      page = null;
      ({ page, box } = await openPage(rest[0]));
      answer({ ready: true });
    } else if (verb === "state") {
      answer(await page.evaluate(() => {
        const view = window.zopLiveView;
        const lcd = [];
        for (let row = 0; row < 80; ++row) {
          let digits = "";
          for (let column = 0; column < 128; ++column) {
            const pixel = row * 128 + column;
            digits += (view.lcdLevels[pixel >> 2] >> (6 - 2 * (pixel & 3))) & 3;
          }
          lcd.push(digits);
        }
        return { connected: view.connected, statesDrawn: view.statesDrawn, keyWord: view.keyWord,
                 litLeds: view.litLeds, lcd, status: view.status };
      }));
    } else if (verb === "lcd-pixels") {
      answer(await page.evaluate(() => {
        const canvas = document.getElementById("panel");
        const pixels = canvas.getContext("2d").getImageData(33, 68, 256, 160).data;
        const rows = [];
        for (let y = 0; y < 160; ++y) {
          let row = "";
          for (let x = 0; x < 256; ++x) {
            const at = (y * 256 + x) * 4;
            for (let c = 0; c < 3; ++c) row += pixels[at + c].toString(16).padStart(2, "0");
          }
          rows.push(row);
        }
        return rows;
      }));
    } else if (verb === "click") {
      const [x, y] = rest.map(Number);
      const ctrl = rest[2] === "ctrl";
      await page.mouse.move(box.x + x + 0.5, box.y + y + 0.5);
      if (ctrl) await page.keyboard.down("Control");
      await page.mouse.down();
      await page.mouse.up();
      if (ctrl) await page.keyboard.up("Control");
      answer({ clicked: true });
    } else if (verb === "send") {
      const text = rest.join(" ");
      await page.evaluate((message) => socket.send(message), text);
      answer({ sent: true });
    } else if (verb === "eval") {
      answer(await page.evaluate(rest.join(" ")));
    } else if (verb === "quit") {
      break;
    }
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
  // Standard input would keep the process alive until the test closes it.
  process.stdin.destroy();
}
