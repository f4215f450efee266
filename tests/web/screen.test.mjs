// What the page shows and saves: the canvas holds the program's screen in the 4:3 shape (or with
// square pixels) in the screen's own pixels, sharp at every size (every pixel of the canvas that
// lies wholly inside a pixel of the frame shows its colour; only the edges between them blend);
// the screenshot button downloads the indexed PNG and the 4:3 view, or the text screen's cells and
// picture.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Alt, session } from './browser.mjs';
import { runNative } from './native.mjs';
import { readPng } from './png.mjs';

let s;
let downloads;
before(async () => {
  s = await session();
  downloads = mkdtempSync(join(tmpdir(), 'qx-downloads-'));
  await s.browser.call('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
});
after(async () => {
  await s?.close();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

async function shownFrame() {
  const shown = await s.page.eval('qxPage.shownFrame()');
  return { ...shown, rgb: Buffer.from(shown.rgb, 'base64') };
}

test('the canvas shows velaro\'s colour grid as the native build draws it', async () => {
  // On the real clock the walk's marker moves a cell every 50 ms over the grid drawn at start;
  // frames come only when the screen changes, one a cell, so the ninth is early in the walk.
  const native = runNative('velaro', { clock: 'virtual', keys: '1000:a', shot_at: '300' });
  const grid = readPng(native.shots['velaro-0001.png']);
  await s.page.goto(s.server.url('velaro.html'));
  await s.page.waitFor('qxPage.frames > 8', 30000, 'the grid');
  const shown = await shownFrame();
  assert.deepEqual([shown.width, shown.height], [320, 200]);
  const palette = grid.palette;
  let differing = 0;
  for (let i = 0; i < 320 * 200; ++i) {
    if (shown.inside[i] !== '1') continue;
    const c = 3 * grid.pixels[i];
    if (shown.rgb[3 * i] !== palette[c] || shown.rgb[3 * i + 1] !== palette[c + 1] ||
        shown.rgb[3 * i + 2] !== palette[c + 2]) ++differing;
  }
  // Where the marker is now and where it was at 300 ms: two cells of 21 x 13 pixels, and the row
  // a cell shares with the one below.
  assert.ok(differing <= 3 * 21 * 13, `${differing} pixels differ from the native grid`);
});

const kShapes = [
  { query: '', ratio: 4 / 3 },
  { query: '?pixels=square', ratio: 320 / 200 },
];
for (const { query, ratio } of kShapes) {
  test(`velaro.html${query} shows the screen in a ${ratio.toFixed(2)} box, sharp`, async () => {
    await s.page.goto(s.server.url(`velaro.html${query}`));
    await s.page.waitFor('qxPage.frames > 5', 30000, 'a frame');
    const { cssWidth, cssHeight } = await shownFrame();
    assert.ok(Math.abs(cssWidth / cssHeight - ratio) < 0.01, `${cssWidth} x ${cssHeight}`);
    // One pixel of the canvas to each of the screen's: the browser scales it no further.
    const backing = await s.page.eval('[canvas.width, canvas.height, devicePixelRatio]');
    assert.deepEqual([backing[0] / backing[2], backing[1] / backing[2]], [cssWidth, cssHeight]);
  });
}

// The text screen at sizes that are no whole multiple of it, down to a phone's: every pixel of the
// canvas wholly inside one of the screen's shows its colour, so text is as sharp as graphics.
const kTextSizes = [
  { width: 1280, height: 720, ratio: 1 },
  { width: 1000, height: 900, ratio: 1 },
  { width: 390, height: 844, ratio: 3 },
];
for (const { width, height, ratio } of kTextSizes) {
  test(`kobrel's text screen is sharp at ${width} x ${height} (${ratio} pixels a CSS pixel)`, async () => {
    await s.page.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: ratio, mobile: false });
    try {
      await s.page.goto(s.server.url('kobrel.html'));
      await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("P\\x07r\\x07e\\x07s\\x07s")', 30000, 'kobrel\'s prompt');
      await s.page.eval('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
      const shown = await shownFrame();
      const [canvasWidth] = await s.page.eval('[canvas.width]');
      // The canvas in the screen's own pixels, which the browser shows as they are.
      assert.equal(canvasWidth, Math.round(shown.cssWidth * ratio));
      assert.notEqual(canvasWidth % 640, 0, 'a size that is no whole multiple');
      // Blank cells are the background's black; a glyph's lit pixels light grey: the pixels read
      // wholly inside the screen's own are one or the other, never a blend.
      let blended = 0;
      let lit = 0;
      for (let i = 0; i < 640 * 400; ++i) {
        if (shown.inside[i] !== '1') continue;
        const [r, g, b] = shown.rgb.subarray(3 * i, 3 * i + 3);
        if (r !== g || g !== b || (r !== 0 && r !== 0xAA && r !== 0xFF && r !== 0x55)) ++blended;
        if (r !== 0) ++lit;
      }
      assert.equal(blended, 0, `${blended} blended pixels inside the screen's own`);
      assert.ok(lit > 1000, `${lit} lit pixels`);
    } finally {
      await s.page.call('Emulation.clearDeviceMetricsOverride');
    }
  });
}

function waitForFiles(names) {
  const deadline = Date.now() + 20000;
  return new Promise((resolve, reject) => {
    const look = () => {
      const present = readdirSync(downloads);
      if (names.every((name) => present.includes(name))) return resolve();
      if (Date.now() > deadline) return reject(new Error(`downloads: ${present.join(', ') || 'none'}`));
      setTimeout(look, 100);
    };
    look();
  });
}

test('the screenshot button downloads the indexed PNG and the 4:3 view of a graphics screen', async () => {
  await s.page.goto(s.server.url('velaro.html'));
  await s.page.waitFor('qxPage.frames > 10', 30000, 'the grid');
  await s.page.click('#shot');
  await waitForFiles(['velaro-0001.png', 'velaro-0001-view.png']);
  const shot = await s.page.eval('(() => { const s = qxPage.shots[0]; return { name: s.name, pixels: Array.from(s.pixels), palette: Array.from(s.palette) }; })()');
  assert.equal(shot.name, 'velaro-0001.png');
  const indexed = readPng(readFileSync(join(downloads, 'velaro-0001.png')));
  assert.deepEqual([indexed.width, indexed.height, indexed.channels], [320, 200, 1]);
  assert.ok(Buffer.from(indexed.pixels).equals(Buffer.from(shot.pixels)), 'the colour numbers');
  assert.deepEqual(Array.from(indexed.palette), shot.palette);
  // The view: each pixel 4 wide, rows repeated to 960, through the palette.
  const view = readPng(readFileSync(join(downloads, 'velaro-0001-view.png')));
  assert.deepEqual([view.width, view.height], [1280, 960]);
  for (const [x, y] of [[0, 0], [639, 500], [1279, 959], [700, 123]]) {
    const c = indexed.pixels[Math.floor(y * 200 / 960) * 320 + Math.floor(x / 4)];
    const at = (y * 1280 + x) * view.channels;
    assert.deepEqual(Array.from(view.pixels.subarray(at, at + 3)), Array.from(indexed.palette.subarray(3 * c, 3 * c + 3)), `view pixel ${x}, ${y}`);
  }
});

test('a text screen shows on the canvas and its screenshot is its cells and its picture', async () => {
  await s.page.goto(s.server.url('kobrel.html?args=3F8+3F8'));
  await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("W\\x07r\\x07i\\x07t\\x07i\\x07n\\x07g")', 30000, 'kobrel\'s prompt');
  await s.page.click('#shot');
  await waitForFiles(['kobrel-0001.scr', 'kobrel-0001.png']);
  const cells = readFileSync(join(downloads, 'kobrel-0001.scr'));
  assert.ok(cells.equals(Buffer.from(await s.page.eval('Array.from(qxPage.textScreen())'))));
  const picture = readPng(readFileSync(join(downloads, 'kobrel-0001.png')));
  assert.deepEqual([picture.width, picture.height], [640, 400]);
  await s.page.eval('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  const shown = await shownFrame();
  assert.deepEqual([shown.width, shown.height], [640, 400]);
  // The same pixels but in the cursor's cell, which blinks on the canvas.
  const cursor = await s.page.eval('(() => { const t = String.fromCharCode(...qxPage.textScreen()); return t.lastIndexOf(")") / 2 + 1; })()');
  let differing = 0;
  for (let y = 0; y < 400; ++y) {
    for (let x = 0; x < 640; ++x) {
      const cell = Math.floor(y / 16) * 80 + Math.floor(x / 8);
      if (cell === cursor || shown.inside[y * 640 + x] !== '1') continue;
      const at = (y * 640 + x) * 3;
      const pat = (y * 640 + x) * picture.channels;
      if (shown.rgb[at] !== picture.pixels[pat] || shown.rgb[at + 1] !== picture.pixels[pat + 1] ||
          shown.rgb[at + 2] !== picture.pixels[pat + 2]) ++differing;
    }
  }
  assert.equal(differing, 0);
  assert.deepEqual(s.page.errors, []);
});

// The picture of a screenshot the page lists under the canvas, read back from its link.
async function listedPicture(name) {
  await s.page.waitFor(`[...document.querySelectorAll('#shots a')].some((a) => a.download === ${JSON.stringify(name)})`, 20000, name);
  const base64 = await s.page.eval(`(async () => {
    const link = [...document.querySelectorAll('#shots a')].find((a) => a.download === ${JSON.stringify(name)});
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  })()`);
  return readPng(Buffer.from(base64, 'base64'));
}

// The pixels read wholly inside the screen's own that differ from the picture (a PNG's, or a
// shown frame's), but in the cell of the cursor, which blinks.
function differingFromPicture(shown, picture, cursor) {
  const channels = picture.channels ?? 3;
  const pixels = picture.pixels ?? picture.rgb;
  let differing = 0;
  for (let y = 0; y < 400; ++y) {
    for (let x = 0; x < 640; ++x) {
      const cell = Math.floor(y / 16) * 80 + Math.floor(x / 8);
      if (cell === cursor || shown.inside[y * 640 + x] !== '1') continue;
      if (picture.inside && picture.inside[y * 640 + x] !== '1') continue;
      const at = (y * 640 + x) * 3;
      const pat = (y * 640 + x) * channels;
      if (shown.rgb[at] !== pixels[pat] || shown.rgb[at + 1] !== pixels[pat + 1] ||
          shown.rgb[at + 2] !== pixels[pat + 2]) ++differing;
    }
  }
  return differing;
}

const nextFrames = () => s.page.eval('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');

// The program puts on the canvas only the rows that changed, and the whole screen again when the
// canvas gets a new size: after keys that change some rows the canvas shows the text screen as
// its screenshot does, and once kobrel has ended (nothing presented any more, the cursor's blink
// stopped) it shows its last screen at each new size of the window.
const kNewSizes = [
  { width: 1000, height: 900, ratio: 1 },
  { width: 390, height: 844, ratio: 3 },
  { width: 3840, height: 2160, ratio: 1 },
];
test('kobrel\'s canvas follows its screen key by key, and shows its last screen at each new size', async () => {
  await s.page.call('Emulation.setDeviceMetricsOverride', { width: 1280, height: 720, deviceScaleFactor: 1, mobile: false });
  try {
    await s.page.goto(s.server.url('kobrel.html'));
    await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("P\\x07r\\x07e\\x07s\\x07s")', 30000, 'kobrel\'s prompt');
    for (const key of 'qx!') await s.page.press({ key, code: '', text: key });
    await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("(\\x07!\\x07)")', 10000, 'the echo of the last key');
    await s.page.click('#shot');
    const picture = await listedPicture('kobrel-0001.png');
    const cursor = await s.page.eval('(() => { const t = String.fromCharCode(...qxPage.textScreen()); return t.lastIndexOf(")") / 2 + 1; })()');
    await nextFrames();
    assert.equal(differingFromPicture(await shownFrame(), picture, cursor), 0, 'after the keys');

    await s.page.press({ key: 'Escape', code: 'Escape', keyCode: 27 });
    await s.page.waitFor('qxPage.ended', 10000, 'kobrel to end at Esc');
    await nextFrames();
    const last = await shownFrame();
    for (const { width, height, ratio } of kNewSizes) {
      const before = await s.page.eval('canvas.width');
      await s.page.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: ratio, mobile: false });
      await s.page.waitFor(`canvas.width !== ${before}`, 10000, 'the canvas\'s new size');
      await nextFrames();
      const shown = await shownFrame();
      assert.equal(differingFromPicture(shown, last, cursor), 0, `at ${width} x ${height}`);
      assert.ok(shown.inside.split('1').length - 1 > 640 * 400 / 2, 'most pixels read whole');
    }
    assert.deepEqual(s.page.errors, []);
  } finally {
    await s.page.call('Emulation.clearDeviceMetricsOverride');
  }
});

test('Alt+Enter and the Fullscreen button put the screen in fullscreen', async () => {
  const fullscreen = () => s.page.eval('document.fullscreenElement ? document.fullscreenElement.id : ""');
  const altEnter = () => s.page.press({ key: 'Enter', code: 'Enter', modifiers: Alt, keyCode: 13 });
  await s.page.goto(s.server.url('velaro.html'));
  await s.page.waitFor('qxPage.frames > 0', 30000, 'a frame');
  await altEnter();
  await s.page.waitFor('document.fullscreenElement', 5000, 'fullscreen');
  assert.equal(await fullscreen(), 'screen');
  // The canvas fills the screen, still 4:3.
  await s.page.eval('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  const { cssWidth, cssHeight } = await shownFrame();
  const [screenWidth, screenHeight] = await s.page.eval('[innerWidth, innerHeight]');
  assert.ok(cssWidth === screenWidth || cssHeight === screenHeight, `${cssWidth} x ${cssHeight} on ${screenWidth} x ${screenHeight}`);
  await altEnter();
  await s.page.waitFor('!document.fullscreenElement', 5000, 'fullscreen to end');
  await s.page.click('#full');
  await s.page.waitFor('document.fullscreenElement', 5000, 'fullscreen from the button');
  assert.equal(await fullscreen(), 'screen');
});
