// A page on a phone or a tablet: a tap on the screen is a key (the space bar) for the program,
// kobrel's page has a field to type into and an Esc button, and the page fits a 390 px wide
// screen. Touches are the browser's own touch events (DevTools' Input.dispatchTouchEvent).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { session } from './browser.mjs';

let s;
before(async () => {
  s = await session();
  await s.page.call('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 3, mobile: true });
  await s.page.call('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
});
after(async () => { await s?.close(); });

async function tap(selector) {
  const [x, y] = await s.page.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
  await s.page.call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  await s.page.call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

function traceEvents(trace) {
  return trace.trim().split('\n').map((line) => line.split(' ').slice(1).join(' '));
}

test('a tap on velaro\'s screen ends the spiral after its pass, as a space does', async () => {
  await s.page.goto(s.server.url('velaro.html?clock=virtual&speed=max&trace=1'));
  await s.page.waitFor('qxPage.trace().split("initgraph").length > 4', 60000, 'the spiral');
  assert.equal(await s.page.eval('qxPage.ended'), false);
  await tap('#canvas');
  await s.page.waitFor('qxPage.ended', 30000, 'velaro to end');
  assert.deepEqual(traceEvents(await s.page.eval('qxPage.trace()')).slice(-3), ['key 20', 'closegraph', 'exit 0']);
  // The end says how it went and offers another run.
  assert.equal(await s.page.eval('document.getElementById("status").textContent'), 'velaro ended (exit status 0)');
  assert.equal(await s.page.eval('document.getElementById("again").hidden'), false);
  await tap('#again');
  await s.page.waitFor('qxPage.frames > 0 && !qxPage.ended && document.getElementById("again").hidden', 30000, 'a new run');
});

test('kobrel takes text typed into its field and ends on its Esc button', async () => {
  await s.page.goto(s.server.url('kobrel.html?trace=1'));
  await s.page.waitFor('String.fromCharCode(...qxPage.textScreen()).includes("P\\x07r\\x07e\\x07s\\x07s")', 30000, 'kobrel\'s prompt');
  await tap('#type');
  // What a phone's keyboard does: text into the field, with no key named.
  await s.page.call('Input.insertText', { text: 'hi' });
  await s.page.waitFor('qxPage.trace().split(" key ").length > 2', 10000, 'the two keys');
  assert.equal(await s.page.eval('document.getElementById("type").value'), '');
  await tap('#esc');
  await s.page.waitFor('qxPage.ended', 10000, 'kobrel to end');
  const keys = traceEvents(await s.page.eval('qxPage.trace()')).filter((e) => e.startsWith('key '));
  assert.deepEqual(keys, ['key 68', 'key 69', 'key 1b']);
  assert.equal(await s.page.eval('qxPage.exitStatus'), 0);
});

for (const program of ['velaro', 'tirsen', 'kobrel']) {
  test(`${program}'s page fits a 390 px wide screen, its line and its bar in view`, async () => {
    await s.page.goto(s.server.url(`${program}.html`));
    await s.page.waitFor('qxPage.frames > 0', 30000, 'a frame');
    const fit = await s.page.eval(`(() => {
      const bottom = Math.max(...Array.from(document.querySelectorAll('.bar > *, #about'), (e) => e.hidden ? 0 : e.getBoundingClientRect().bottom));
      const right = Math.max(...Array.from(document.querySelectorAll('.bar > *, #about, canvas'), (e) => e.hidden ? 0 : e.getBoundingClientRect().right));
      return { width: document.documentElement.scrollWidth, right, bottom, innerWidth, innerHeight, about: document.getElementById('about').textContent };
    })()`);
    assert.equal(fit.width, 390);
    assert.ok(fit.right <= 390, `right edge at ${fit.right}`);
    assert.ok(fit.bottom <= fit.innerHeight, `bottom at ${fit.bottom} of ${fit.innerHeight}`);
    assert.match(fit.about, new RegExp(`^${program} `));
  });
}
