// The page on the real clock, watched from outside: the banners' picture never stands still,
// the first banner's 1,792 pauses of 3 ms keep their exact sum in program time, a hidden tab
// pauses the program where it was (and the page says so), and the text screen's cursor blinks
// at the window's rate (8 frames of the 70 Hz count lit, 8 dark). A screen that does not change
// costs the browser nothing: nothing is put on the canvas, and the page wakes only at the ends of
// the program's pauses and at the cursor's blinks.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launch } from './browser.mjs';
import { session } from './browser.mjs';
import { readPng } from './png.mjs';
import { bannerScreenshots, settledTrace, sleep, waitForTrace } from './watch.mjs';

let s;
before(async () => { s = await session(); });
after(async () => { await s?.close(); });

// Program time of each trace line with event in it.
function times(trace, event) {
  return trace.split('\n').filter((line) => line.split(' ')[1] === event).map((line) => Number(line.split(' ')[0]));
}

test('velaro\'s first banner never stands still, and its pauses keep their sum', async () => {
  const browser = await launch({ width: 1280, height: 720 });
  try {
    const { shots, same } = await bannerScreenshots(browser, s.server);
    assert.ok(shots >= 5, `${shots} screenshots in the banner`);
    assert.equal(same, 0, `${same} of ${shots} screenshots 300 ms apart showed the same picture`);
    const trace = await browser.page.eval('qxPage.trace()');
    // 1,792 pauses of 3 ms from the banner's first pause (after the switch to text mode) to the
    // next start of graphics, nothing more.
    const closed = times(trace, 'closegraph')[0];
    const first = times(trace, 'delay').find((t) => t >= closed);
    const reopened = times(trace, 'initgraph')[1];
    assert.ok(Math.abs(reopened - first - 1792 * 3) <= 1792 * 3 * 0.001, `${reopened - first} ms`);
  } finally {
    await browser.close();
  }
});

test('a hidden tab pauses velaro where it was and the page says so', async () => {
  const browser = await launch({ width: 1280, height: 720 });
  try {
    const { page } = browser;
    await page.goto(s.server.url('velaro.html?trace=1'));
    await waitForTrace(page, ' closegraph', 1, 60000);
    await browser.hide();
    await page.waitFor('document.hidden', 10000, 'the tab to be hidden');
    assert.equal(await page.eval('document.getElementById("status").textContent'), 'velaro paused: the tab is hidden');
    // The trace settles first: the program finishes the time it was behind.
    const before = await settledTrace(page);
    await sleep(2000);
    assert.equal(await page.eval('qxPage.trace()'), before, 'the trace grew while the tab was hidden');
    await browser.show();
    await page.waitFor('!document.hidden', 10000, 'the tab to be shown');
    await sleep(500);
    assert.match(await page.eval('document.getElementById("status").textContent'),
      /^velaro running \(paused \d+\.\d s while the tab was hidden\)$/);
    // It went on where it was: the event after the hidden time follows the one before it as any
    // two do, not 2 s later.
    const after = await page.eval('qxPage.trace()');
    assert.ok(after.length > before.length, 'the program goes on');
    const stamp = (line) => Number(line.split(' ')[0]);
    const lines = (trace) => trace.split('\n').filter((line) => line !== '');
    const last = stamp(lines(before).at(-1));
    const next = stamp(lines(after)[lines(before).length]);
    assert.ok(next - last <= 100, `${last} then ${next}`);
  } finally {
    await browser.close();
  }
});

test('Back brings velaro\'s page back as it was left, and the program goes on where it was', async () => {
  const browser = await launch({ width: 1280, height: 720 });
  try {
    const { page } = browser;
    await page.goto(s.server.url('velaro.html?trace=1'));
    await waitForTrace(page, ' closegraph', 1, 60000);
    await page.eval('window.qxLeftHere = true');
    // The visitor follows the page's own link away, waits a while, and comes back with Back.
    await page.click('a[href="index.html"]');
    await page.waitFor('location.pathname === "/index.html" && document.readyState === "complete"', 30000, 'the list of programs');
    await sleep(1000);
    const { currentIndex, entries } = await page.call('Page.getNavigationHistory');
    await page.call('Page.navigateToHistoryEntry', { entryId: entries[currentIndex - 1].id });
    await page.waitFor('location.pathname === "/velaro.html" && !document.hidden', 30000, 'velaro\'s page again');
    assert.equal(await page.eval('window.qxLeftHere === true'), true,
      'the browser loaded the page anew instead of bringing it back from its cache');
    const before = await page.eval('qxPage.trace()');
    await sleep(1500);
    const after = await page.eval('qxPage.trace()');
    assert.ok(after.length > before.length, 'the program stands still after Back');
    assert.match(await page.eval('document.getElementById("status").textContent'),
      /^velaro running \(paused \d+\.\d s while the page was left\)$/);
    // Its time stood still while the page was away: the first banner's steps (3 ms pauses, a
    // column drawn) follow each other closely in program time across the time away too.
    const lines = after.split('\n').filter((line) => line !== '');
    const start = lines.findIndex((line) => line.split(' ')[1] === 'closegraph');
    const stamps = lines.slice(start).map((line) => Number(line.split(' ')[0]));
    assert.ok(!lines.slice(start + 1).some((line) => line.split(' ')[1] === 'initgraph'), 'still in the first banner');
    const gaps = stamps.slice(1).map((t, k) => t - stamps[k]);
    assert.ok(Math.max(...gaps) < 500, `a gap of ${Math.max(...gaps)} ms in the banner's trace`);
  } finally {
    await browser.close();
  }
});

// What the page asks of the browser, counted from outside its script by the browser's own calls:
// pictures put on the canvas (and the rows of each), animation frames asked for, timers and
// yields.
const kCounting = `window.qxCounted = { puts: 0, rows: 0, frames: 0, timers: 0, yields: 0 };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, x, y, ...dirty) {
    ++qxCounted.puts;
    qxCounted.rows = Math.max(qxCounted.rows, dirty.length === 4 ? dirty[3] : image.height);
    return put.call(this, image, x, y, ...dirty);
  };
  const frame = window.requestAnimationFrame;
  window.requestAnimationFrame = (f) => { ++qxCounted.frames; return frame(f); };
  const timer = window.setTimeout;
  window.setTimeout = (f, ms, ...rest) => { ++qxCounted.timers; return timer(f, ms, ...rest); };
  if (window.scheduler && scheduler.postTask) {
    const post = scheduler.postTask.bind(scheduler);
    scheduler.postTask = (f, options) => { ++qxCounted.yields; return post(f, options); };
  }
  // The counts so far; the most rows a put had since the last look.
  window.qxCounts = () => { const counted = { ...qxCounted }; qxCounted.rows = 0; return counted; };`;

// Each still screen, watched for 1.5 s: at most how many of each the page may ask for then.
const kStillScreens = [
  {
    // 393 pauses of 10 ms on a blank graphics screen (3.9 s): a timer to each pause's end at
    // most.
    name: 'tirsen\'s blank screen',
    page: 'tirsen.html?trace=1',
    ready: '(() => { const t = qxPage.trace(); return t.split(" initgraph ").length > 1 && t.split(" delay ").length > 5; })()',
    most: { puts: 0, frames: 0, timers: 150 + 10, yields: 10 },
  },
  {
    // Waiting for a key: the cursor's blink, 8 frames of 1/70 s lit and 8 dark (14 changes in
    // 1.5 s), a put of the cursor's rows and an animation frame for each, a timer to the next.
    name: 'kobrel\'s prompt',
    page: 'kobrel.html',
    ready: 'String.fromCharCode(...qxPage.textScreen()).includes("P\\x07r\\x07e\\x07s\\x07s")',
    most: { puts: 14 + 4, frames: 2 * (14 + 4), timers: 2 * (14 + 4), yields: 10, cursorRows: true },
  },
];

for (const { name, page: address, ready, most } of kStillScreens) {
  test(`${name} costs the browser only its timers, and what blinks`, async () => {
    const browser = await launch({ width: 1280, height: 720 });
    try {
      const { page } = browser;
      await page.beforeScripts(kCounting);
      await page.goto(s.server.url(address));
      await page.waitFor(ready, 30000, name);
      await sleep(300);
      const before = await page.eval('qxCounts()');
      await sleep(1500);
      const after = await page.eval('qxCounts()');
      assert.equal(await page.eval('qxPage.ended'), false, 'still running');
      for (const what of ['puts', 'frames', 'timers', 'yields']) {
        const asked = after[what] - before[what];
        assert.ok(asked <= most[what], `${asked} ${what} in 1.5 s (at most ${most[what]})`);
      }
      if (most.cursorRows) {
        // Puts of the blinking cursor's rows alone (its 2 scan lines of 400), not of the canvas.
        const height = await page.eval('canvas.height');
        assert.ok(after.puts > before.puts, 'the cursor blinks');
        assert.ok(after.rows <= height / 40, `puts of up to ${after.rows} rows of ${height}`);
      }
    } finally {
      await browser.close();
    }
  });
}

test('kobrel\'s cursor blinks on the canvas at the window\'s rate', async () => {
  await s.page.goto(s.server.url('kobrel.html'));
  await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("P\\x07r\\x07e\\x07s\\x07s")', 30000, 'kobrel\'s prompt');
  // The cursor's cell, on the screen: its bottom two scan lines are the cursor.
  const cell = await s.page.eval(`(() => {
    const t = String.fromCharCode(...qxPage.textScreen());
    const at = t.lastIndexOf(')') / 2 + 1;
    const r = canvas.getBoundingClientRect();
    const col = at % 80, row = Math.floor(at / 80);
    return { x: r.x + (col + 0.5) * r.width / 80, y: r.y + (row + 15 / 16) * r.height / 25 };
  })()`);
  // The screen as the browser paints it, frame by frame, with the time of each.
  const frames = [];
  s.page.onEvent('Page.screencastFrame', (params) => {
    frames.push(params);
    s.page.call('Page.screencastFrameAck', { sessionId: params.sessionId }).catch(() => {});
  });
  await s.page.call('Page.startScreencast', { format: 'png', everyNthFrame: 1 });
  await sleep(3000);
  await s.page.call('Page.stopScreencast');
  s.page.onEvent('Page.screencastFrame', () => {});
  // Lit or dark at the cursor in each frame, and the times at which it changed.
  const changes = [];
  let lit = null;
  for (const frame of frames) {
    const png = readPng(Buffer.from(frame.data, 'base64'));
    const scale = png.width / frame.metadata.deviceWidth;
    const x = Math.floor(cell.x * scale);
    const y = Math.floor((cell.y - frame.metadata.offsetTop) * scale);
    const at = (y * png.width + x) * png.channels;
    const now = png.pixels[at] + png.pixels[at + 1] + png.pixels[at + 2] > 3 * 64;
    if (lit !== null && now !== lit) changes.push(frame.metadata.timestamp * 1000);
    lit = now;
  }
  assert.ok(changes.length >= 6, `${changes.length} changes of the cursor in ${frames.length} frames`);
  const gaps = changes.slice(1).map((t, i) => t - changes[i]).sort((a, b) => a - b);
  const median = gaps[Math.floor(gaps.length / 2)];
  // 8 frames of 1/70 s: 114 ms (a count of presents instead would blink many times slower).
  assert.ok(median > 80 && median < 160, `the cursor changes every ${median.toFixed(0)} ms`);
});
