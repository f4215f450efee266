// A page's run on the virtual clock with a key script is the native build's run: the same trace
// line for line (every delay, start of graphics, key and exit at the same program time) and the
// same screenshots at the same program times, read from the page through its screenshot hook.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { session } from './browser.mjs';
import { runNative } from './native.mjs';
import { readPng } from './png.mjs';

let s;
before(async () => { s = await session(); });
after(async () => { await s?.close(); });

// What the page and the native build both write: shot lines name the file only.
function traceLines(text) {
  return text.trim().split('\n').map((line) => line.replace(/^(\S+ shot ).*\//, '$1'));
}

const kRuns = [
  {
    // The grid's walk, the zoom, the countdown, each banner in text mode, the spiral.
    program: 'velaro',
    settings: { clock: 'virtual', speed: 'period', keys: '40000:a', shot_at: '300,1900,6800,9000,16000,19000,25000,39000' },
  },
  {
    program: 'velaro',
    settings: { clock: 'virtual', speed: 'max', keys: '100:x,30000:y', shot_at: '50,10000' },
  },
  {
    program: 'tirsen',
    settings: { clock: 'virtual', keys: '2000:q', shot_at: '1000' },
  },
];

for (const { program, settings } of kRuns) {
  const query = new URLSearchParams({ ...settings, trace: '1' }).toString();
  test(`${program}.html?${query} runs as the native build does`, async () => {
    const native = runNative(program, settings);
    await s.page.goto(s.server.url(`${program}.html?${query}`));
    await s.page.waitFor('qxPage.ended', 120000, `${program} to end`);
    const page = await s.page.eval(`({
      status: qxPage.exitStatus,
      trace: qxPage.trace(),
      shots: qxPage.shots.map((shot) => ({
        name: shot.name, width: shot.width, height: shot.height,
        pixels: shot.pixels && Array.from(shot.pixels), palette: shot.palette && Array.from(shot.palette),
        cells: shot.cells && Array.from(shot.cells),
      })),
    })`);
    assert.deepEqual(s.page.errors, []);
    assert.equal(page.status, native.status);
    assert.deepEqual(traceLines(page.trace), traceLines(native.trace));

    const expected = settings.shot_at.split(',').length;
    assert.equal(page.shots.length, expected);
    for (const shot of page.shots) {
      if (shot.cells) {
        assert.deepEqual(Buffer.from(shot.cells), native.shots[shot.name], `${shot.name}: text screen`);
        continue;
      }
      const png = readPng(native.shots[shot.name]);
      assert.deepEqual([shot.width, shot.height], [png.width, png.height], `${shot.name}: size`);
      assert.ok(Buffer.from(shot.pixels).equals(Buffer.from(png.pixels)), `${shot.name}: pixels`);
      assert.deepEqual(shot.palette, Array.from(png.palette), `${shot.name}: palette`);
    }
  });
}
