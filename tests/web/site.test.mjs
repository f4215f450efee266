// The site as a visitor meets it: the index offers the programs that make sense in a browser,
// each link opens a page whose program starts at once, and nothing is fetched from anywhere but
// the site's own folder.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { session, siteDir } from './browser.mjs';

let s;
before(async () => { s = await session(); });
after(async () => { await s?.close(); });

test('the site folder holds the pages, their programs and the page script, nothing else', () => {
  const expected = ['index.html', 'qx-page.css', 'qx-page.js'];
  for (const program of ['velaro', 'tirsen', 'kobrel'])
    expected.push(`${program}.html`, `${program}.js`, `${program}.wasm`);
  assert.deepEqual(readdirSync(siteDir).sort(), expected.sort());
});

test('the index offers velaro, tirsen and kobrel, and each page starts its program', async () => {
  const requested = [];
  s.page.onEvent('Network.requestWillBeSent', (params) => requested.push(params.request.url));
  await s.page.call('Network.enable');
  await s.page.goto(s.server.url('index.html'));
  const links = await s.page.eval('Array.from(document.querySelectorAll("a"), (a) => a.getAttribute("href"))');
  assert.deepEqual(links, ['velaro.html', 'tirsen.html', 'kobrel.html']);
  for (const link of links) {
    const program = link.replace('.html', '');
    await s.page.goto(s.server.url(link));
    await s.page.waitFor('qxPage.frames > 0', 30000, `${program} to present a frame`);
    assert.equal(await s.page.eval('document.getElementById("status").textContent'), `${program} running`);
    assert.match(await s.page.eval('document.title'), new RegExp(`^${program}, `));
  }
  assert.deepEqual(s.page.errors, []);
  const origin = new URL(s.server.url('')).origin;
  assert.deepEqual(requested.filter((url) => !url.startsWith(origin) && !url.startsWith('blob:')), []);
});
