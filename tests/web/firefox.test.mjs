// The page in a second browser engine, Firefox ESR, as a visitor meets it: velaro runs and keeps
// its pace (the first banner's pauses keep their sum, its picture never stands still), a key and
// a tap reach the program, a hidden tab pauses it, Back brings the page back and the program goes
// on, and what the browser shows of the canvas is the colour grid the program draws natively.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { serve } from './browser.mjs';
import { haveFirefox, launchFirefox } from './firefox.mjs';
import { runNative } from './native.mjs';
import { readPng } from './png.mjs';
import { settledTrace, sleep } from './watch.mjs';

const skip = haveFirefox ? false : 'Firefox ESR is not installed here';

let server;
let browser;
let page;
before(async () => {
  if (skip) return;
  server = await serve();
  browser = await launchFirefox({ width: 1280, height: 720 });
  page = browser.page;
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const events = (trace) => trace.trim().split('\n').map((line) => line.split(' ').slice(1).join(' '));
const times = (trace, event) => trace.split('\n').filter((line) => line.split(' ')[1] === event).map((line) => Number(line.split(' ')[0]));
const traceHas = (event, count) => `qxPage.trace().split(${JSON.stringify(event)}).length > ${count}`;
const status = () => page.eval('document.getElementById("status").textContent');

test('velaro\'s first banner never stands still in Firefox, and its pauses keep their sum', { skip }, async () => {
  await page.goto(server.url('velaro.html?trace=1'));
  await page.waitFor(traceHas(' closegraph', 1), 90000, 'the first banner');
  await sleep(300);
  let last = null;
  let shots = 0;
  let same = 0;
  for (let next = Date.now(); ; next += 300) {
    await sleep(next - Date.now());
    const picture = await page.screenshot('#canvas');
    if (await page.eval(`${traceHas(' initgraph ', 2)}`)) break;
    if (last !== null && picture.equals(last)) ++same;
    last = picture;
    ++shots;
  }
  assert.ok(shots >= 5, `${shots} screenshots in the banner`);
  assert.equal(same, 0, `${same} of ${shots} screenshots 300 ms apart showed the same picture`);
  const trace = await page.eval('qxPage.trace()');
  const closed = times(trace, 'closegraph')[0];
  const first = times(trace, 'delay').find((t) => t >= closed);
  const reopened = times(trace, 'initgraph')[1];
  assert.ok(Math.abs(reopened - first - 1792 * 3) <= 1792 * 3 * 0.001, `${reopened - first} ms`);
});

const kEnds = [
  { name: 'a key typed', act: () => page.press('x'), key: 'key 78' },
  { name: 'a tap on the screen', act: () => page.tap('#canvas'), key: 'key 20' },
];
for (const { name, act, key } of kEnds) {
  test(`${name} ends velaro's spiral in Firefox after its pass`, { skip }, async () => {
    await page.goto(server.url('velaro.html?clock=virtual&speed=max&trace=1'));
    await page.waitFor(traceHas('initgraph', 4), 60000, 'the spiral');
    assert.equal(await page.eval('qxPage.ended'), false);
    await act();
    await page.waitFor('qxPage.ended', 30000, 'velaro to end');
    assert.equal(await page.eval('qxPage.exitStatus'), 0);
    assert.deepEqual(events(await page.eval('qxPage.trace()')).slice(-3), [key, 'closegraph', 'exit 0']);
    assert.equal(await status(), 'velaro ended (exit status 0)');
  });
}

test('a hidden tab in Firefox pauses velaro where it was and the page says so', { skip }, async () => {
  await page.goto(server.url('velaro.html?trace=1'));
  await page.waitFor(traceHas(' closegraph', 1), 60000, 'the first banner');
  await browser.hide();
  try {
    await page.waitFor('document.hidden', 10000, 'the tab to be hidden');
    assert.equal(await status(), 'velaro paused: the tab is hidden');
    // The trace settles first: the program finishes the time it was behind.
    const before = await settledTrace(page);
    await sleep(2000);
    assert.equal(await page.eval('qxPage.trace()'), before, 'the trace grew while the tab was hidden');
  } finally {
    await browser.show();
  }
  await page.waitFor('!document.hidden', 10000, 'the tab to be shown');
  await page.waitFor('qxPage.trace().length > 0 && document.getElementById("status").textContent !== "velaro paused: the tab is hidden"', 10000, 'the page to go on');
  assert.match(await status(), /^velaro running \(paused \d+\.\d s while the tab was hidden\)$/);
});

test('Back in Firefox brings velaro\'s page back as it was left, and the program goes on', { skip }, async () => {
  await page.goto(server.url('velaro.html?trace=1'));
  await page.waitFor(traceHas(' closegraph', 1), 60000, 'the first banner');
  await page.eval('window.qxLeftHere = true');
  await page.click('a[href="index.html"]');
  await page.waitFor('location.pathname === "/index.html" && document.readyState === "complete"', 30000, 'the list of programs');
  await sleep(1000);
  await page.back();
  await page.waitFor('location.pathname === "/velaro.html" && !document.hidden', 30000, 'velaro\'s page again');
  assert.equal(await page.eval('window.qxLeftHere === true'), true,
    'Firefox loaded the page anew instead of bringing it back from its cache');
  const before = await page.eval('qxPage.trace()');
  await sleep(1500);
  const after = await page.eval('qxPage.trace()');
  assert.ok(after.length > before.length, 'the program stands still after Back');
  assert.match(await status(), /^velaro running \(paused \d+\.\d s while the page was left\)$/);
});

test('what Firefox shows of the canvas is velaro\'s colour grid as the native build draws it', { skip }, async () => {
  const native = runNative('velaro', { clock: 'virtual', keys: '1000:a', shot_at: '300' });
  const grid = readPng(native.shots['velaro-0001.png']);
  await page.goto(server.url('velaro.html'));
  await page.waitFor('qxPage.frames > 8', 30000, 'the grid');
  const shown = readPng(await page.screenshot('#canvas'));
  // The middle of each of the frame's pixels in the screenshot of the 4:3 canvas.
  let differing = 0;
  let blended = 0; // a colour a little off: the browser shows the canvas blended
  for (let y = 0; y < 200; ++y) {
    const sy = Math.floor((y + 0.5) * shown.height / 200);
    for (let x = 0; x < 320; ++x) {
      const sx = Math.floor((x + 0.5) * shown.width / 320);
      const at = (sy * shown.width + sx) * shown.channels;
      const c = 3 * grid.pixels[y * 320 + x];
      const off = Math.max(...[0, 1, 2].map((k) => Math.abs(shown.pixels[at + k] - grid.palette[c + k])));
      if (off > 0) ++differing;
      if (off > 0 && off < 32) ++blended;
    }
  }
  assert.ok(Math.abs(shown.width / shown.height - 4 / 3) < 0.01, `${shown.width} x ${shown.height}`);
  // Where the marker is now and where it was at 300 ms: two cells of 21 x 13 pixels, and the
  // row a cell shares with the one below.
  assert.ok(differing <= 3 * 21 * 13, `${differing} pixels differ from the native grid`);
  assert.equal(blended, 0, `${blended} pixels a little off the native grid's colours`);
});
