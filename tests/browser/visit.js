// A browser caller of the door server, end to end: Debian's Chromium (the chromium on PATH),
// headless, driven by playwright-core. It opens the page, gives a name and plays a whole visit
// by keys sent to the page, checks on the screenshot's pixels that the welcome box's corners
// and sides stand where the terminal's cells put them and are drawn without gaps, on the PC's
// black; sees the new entry in the page's top ten once the door has hung up, then closes a
// second caller's tab in the middle of a question and sees the server's log report that door's
// end within a second.
//
// node visit.js URL LOG [SCREENSHOT]   (SCREENSHOT: where the page at the welcome box is saved)
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { chromium } = require("playwright-core");

const [url, logPath, screenshotPath] = process.argv.slice(2);
const STEP_MS = 15000;
const FREED_MS = 1000;
const ANSWERS = 20;
const LIT = 60;  // a channel above this is ink; the terminal's background is black

let failures = 0;
function fail(text) {
  console.error(`FAIL: ${text}`);
  failures += 1;
}

function chromiumOnPath() {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

// The terminal as the caller sees it: its rows, and the text left of the cursor.
function screen(page) {
  return page.evaluate(() => {
    const term = window.vorlex.term;
    const buffer = term.buffer.active;
    const rows = [];
    for (let y = 0; y < term.rows; y++) rows.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
    const cursorRow = buffer.getLine(buffer.viewportY + buffer.cursorY).translateToString(false);
    return { rows, cursor: cursorRow.slice(0, buffer.cursorX).trimEnd(), got: window.vorlexGot || 0 };
  });
}

async function until(page, what, test, ms = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const seen = await screen(page);
    if (test(seen)) return seen;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms; the screen:\n${seen.rows.join("\n")}`);
    await page.waitForTimeout(20);
  }
}

const shows = (text) => (seen) => seen.rows.some((row) => row.includes(text));
const atCursor = (text) => (seen) => seen.cursor.endsWith(text);

async function openCaller(context, name) {
  const page = await context.newPage();
  await page.goto(url);
  await page.evaluate(() => {
    window.vorlexGot = 0;
    window.vorlex.socket.addEventListener("message", (event) => { window.vorlexGot += event.data.length; });
  });
  await until(page, "name prompt", atCursor("Your name:"));
  await page.keyboard.type(name);
  await page.keyboard.press("Enter");  // the browser sends CR
  return page;
}

// The cells of the box's corners, the terminal's cell size and where its screen stands.
function boxGeometry(page) {
  return page.evaluate(() => {
    const term = window.vorlex.term;
    const buffer = term.buffer.active;
    const box = document.querySelector("#terminal .xterm-screen").getBoundingClientRect();
    const cells = {};
    for (let y = 0; y < term.rows; y++) {
      const row = buffer.getLine(buffer.viewportY + y).translateToString(false);
      for (const corner of "┌┐└┘") {
        const x = row.indexOf(corner);
        if (x >= 0 && !(corner in cells)) cells[corner] = { x, y };
      }
    }
    return { left: box.left, top: box.top, cellWidth: box.width / term.cols, cellHeight: box.height / term.rows, cells };
  });
}

// Reads the screenshot's pixels in the page (a PNG decoded by the browser) and checks each
// corner: its two strokes reach the cell's edges on their sides and stay off the others, and
// the strokes between corners run without a gap from one corner to the next.
async function checkBox(page, png, geometry) {
  return page.evaluate(async ({ data, g, lit }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const inked = (x, y) => {
      const i = (Math.floor(y) * image.width + Math.floor(x)) * 4;
      return Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) > lit;
    };
    const problems = [];
    const strokes = {};
    const ways = { "┌": [1, 1], "┐": [-1, 1], "└": [1, -1], "┘": [-1, -1] };
    for (const [corner, [h, v]] of Object.entries(ways)) {
      const cell = g.cells[corner];
      if (!cell) {
        problems.push(`no ${corner} on the screen`);
        continue;
      }
      const x0 = g.left + cell.x * g.cellWidth;
      const y0 = g.top + cell.y * g.cellHeight;
      const edgeX = h > 0 ? x0 + g.cellWidth - 1 : x0;
      const edgeY = v > 0 ? y0 + g.cellHeight - 1 : y0;
      const rows = [];
      for (let y = Math.ceil(y0); y < y0 + g.cellHeight; y++) if (inked(edgeX, y)) rows.push(y);
      const columns = [];
      for (let x = Math.ceil(x0); x < x0 + g.cellWidth; x++) if (inked(x, edgeY)) columns.push(x);
      if (rows.length === 0 || columns.length === 0) {
        problems.push(`${corner} at column ${cell.x + 1}, row ${cell.y + 1}: a stroke does not reach the cell's edge`);
        continue;
      }
      const row = rows[Math.floor(rows.length / 2)];
      const column = columns[Math.floor(columns.length / 2)];
      if (row < y0 + g.cellHeight * 0.25 || row > y0 + g.cellHeight * 0.75)
        problems.push(`${corner}: its horizontal stroke at y ${row} is not in the cell's middle`);
      if (column < x0 + g.cellWidth * 0.25 || column > x0 + g.cellWidth * 0.75)
        problems.push(`${corner}: its vertical stroke at x ${column} is not in the cell's middle`);
      if (inked(h > 0 ? x0 + 1 : x0 + g.cellWidth - 2, row)) problems.push(`${corner}: its stroke runs out on the wrong side`);
      if (inked(column, v > 0 ? y0 + 1 : y0 + g.cellHeight - 2)) problems.push(`${corner}: its stroke runs up on the wrong side`);
      strokes[corner] = { row, column };
    }
    // Inside the box, left of the indented text: the door's black background (ESC [40m) is the
    // PC's black, not a terminal palette's dark grey.
    if (g.cells["┌"]) {
      const x = g.left + (g.cells["┌"].x + 1.5) * g.cellWidth;
      const y = g.top + (g.cells["┌"].y + 2.5) * g.cellHeight;
      const i = (Math.floor(y) * image.width + Math.floor(x)) * 4;
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 12)
        problems.push(`the door's black shows as rgb(${pixels[i]}, ${pixels[i + 1]}, ${pixels[i + 2]})`);
    }
    const run = (from, to, at) => {
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) if (!at(i)) return i;
      return -1;
    };
    const sides = [
      ["top", "┌", "┐", true], ["bottom", "└", "┘", true], ["left", "┌", "└", false], ["right", "┐", "┘", false],
    ];
    for (const [side, a, b, horizontal] of sides) {
      if (!strokes[a] || !strokes[b]) continue;
      const gap = horizontal
        ? run(strokes[a].column, strokes[b].column, (x) => inked(x, strokes[a].row))
        : run(strokes[a].row, strokes[b].row, (y) => inked(strokes[a].column, y));
      if (gap >= 0) problems.push(`the ${side} side has a gap at ${horizontal ? "x" : "y"} ${gap}`);
    }
    return { problems, strokes };
  }, { data: png.toString("base64"), g: geometry, lit: LIT });
}

// Waits for the door's first screen and checks its box on the screenshot's pixels; the
// screenshot is saved at save, when given.
async function welcomeBox(page, save) {
  await until(page, "welcome box and the ANSI question", (seen) => shows("┘")(seen) && shows("ANSI/GRAPHICS")(seen));
  // The door's first screen is taller than 25 rows: its box has gone up into the scrollback,
  // where the caller scrolls to see it.
  await page.evaluate(() => {
    const term = window.vorlex.term;
    const buffer = term.buffer.active;
    for (let y = 0; y < buffer.length; y++) {
      if (buffer.getLine(y).translateToString(false).includes("┌")) return term.scrollToLine(y);
    }
  });
  await page.waitForTimeout(200);  // the renderer draws on the next animation frame
  const geometry = await boxGeometry(page);
  const png = await page.screenshot();
  if (save) fs.writeFileSync(save, png);
  const box = await checkBox(page, png, geometry);
  const { cells } = geometry;
  if (cells["┐"] && cells["┌"] && cells["┐"].x - cells["┌"].x !== 48) fail("the box is not 49 columns wide");
  if (cells["└"] && cells["┌"] && cells["└"].x !== cells["┌"].x) fail("the box's left side is not straight");
  for (const problem of box.problems) fail(`welcome box: ${problem}`);
  console.log(`welcome box: cell ${geometry.cellWidth.toFixed(2)} x ${geometry.cellHeight.toFixed(2)} px, corners ${JSON.stringify(cells)}`);
  await page.evaluate(() => window.vorlex.term.scrollToBottom());
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vorlex-chromium."));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    viewport: { width: 1240, height: 560 },
    deviceScaleFactor: 1,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    // A whole visit.
    const page = await openCaller(context, "Web Caller");
    const renderer = await page.evaluate(() => window.vorlex.renderer());
    console.log(`renderer: ${renderer}, ${await page.evaluate(() => {
      const gl = document.createElement("canvas").getContext("webgl2");
      const info = gl && gl.getExtension("WEBGL_debug_renderer_info");
      return gl ? gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) : "no WebGL";
    })}`);
    if (renderer !== "webgl") fail(`the terminal draws with the ${renderer} renderer, not WebGL`);
    await welcomeBox(page, "");
    await page.keyboard.press("y");
    await until(page, "first question", atCursor("]?"));
    for (let i = 0; i < ANSWERS; i++) {
      const before = (await screen(page)).got;
      await page.keyboard.press("1");
      await until(page, `question ${i + 2}`, (seen) => seen.got > before + 40 && atCursor("]?")(seen));
    }
    await page.keyboard.press("q");
    await until(page, "the table's ENTER", shows("Press your ENTER key"));
    await page.keyboard.press("Enter");
    await until(page, "the door's goodbye", shows("Returning to SPITFIRE"));
    await page.waitForFunction(() => window.vorlex.socket.readyState === WebSocket.CLOSED, null, { timeout: STEP_MS });
    await page.waitForFunction(() => document.getElementById("topten").textContent.includes("WEB CALLER"), null,
                               { timeout: STEP_MS }).catch(() => fail("the page's top ten lacks WEB CALLER after the visit"));
    console.log(`top ten on the page:\n${await page.evaluate(() => document.getElementById("topten").textContent)}`);
    await page.close();

    // The page as served holds the top ten too, escaped.
    const fresh = await context.newPage();
    await fresh.goto(url);
    const served = await fresh.evaluate(() => document.getElementById("topten").textContent);
    if (!/^100% \.+WEB CALLER\.\.\d\d-\d\d-\d\d$/m.test(served)) fail(`the served page's top ten: ${served}`);
    await fresh.close();

    // A caller who closes the tab in the middle of a question.
    const leaving = await openCaller(context, "Tab Closer");
    // The page now shows the first caller in its top ten: this one goes into the README.
    await welcomeBox(leaving, screenshotPath);
    await leaving.keyboard.press("n");
    await until(leaving, "a question", atCursor("]?"));
    const closed = Date.now();
    await leaving.close();
    const ended = /node \d+: Tab Closer's door pid \d+ exit code 0 after/;
    for (;;) {
      if (ended.test(fs.readFileSync(logPath, "utf8"))) break;
      if (Date.now() - closed > 5 * FREED_MS) {
        fail("the door of the closed tab has not ended");
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const freed = Date.now() - closed;
    console.log(`tab closed mid-question: the door ended ${freed} ms later`);
    if (freed > FREED_MS) fail(`the node was freed ${freed} ms after the tab closed, not within a second`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => {
  if (failures > 0) process.exit(1);
  console.log("browser visit: all checks passed");
}, (error) => {
  console.error(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
