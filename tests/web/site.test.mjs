// The site as a visitor meets it: the index offers the programs that make sense in a browser,
// each link opens a page whose program starts at once, and nothing is fetched from anywhere but
// the site's own folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { get as httpGet } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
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

// tools/qx web serves the site with tools/serve_site.py: gzip where the browser asks for it, the
// files as they are where it does not.
test('the site server sends gzip where it is asked for and the plain file elsewhere', async () => {
  const server = spawn('python3', [join(dirname(fileURLToPath(import.meta.url)), '../../tools/serve_site.py'), siteDir],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const line = await new Promise((resolve, reject) => {
      server.stdout.once('data', (data) => resolve(data.toString()));
      server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
    });
    const base = line.match(/http:\/\/127\.0\.0\.1:\d+\//)[0];
    for (const name of ['velaro.html', 'qx-page.js', 'qx-page.css', 'velaro.js', 'velaro.wasm']) {
      const plain = readFileSync(join(siteDir, name));
      const zipped = await get(`${base}${name}`, { 'Accept-Encoding': 'gzip, deflate, br' });
      assert.equal(zipped.headers['content-encoding'], 'gzip', name);
      assert.ok(gunzipSync(zipped.body).equals(plain), `${name}: what arrives unpacks to the file`);
      assert.ok(zipped.body.length < plain.length * 0.8, `${name}: ${zipped.body.length} of ${plain.length} bytes`);
      for (const accept of [undefined, 'identity', 'gzip;q=0']) {
        const asIs = await get(`${base}${name}`, accept === undefined ? {} : { 'Accept-Encoding': accept });
        assert.equal(asIs.headers['content-encoding'], undefined, `${name} with ${accept}`);
        assert.ok(asIs.body.equals(plain), `${name} with ${accept}`);
      }
    }
    assert.equal((await get(`${base}velaro.wasm`, { 'Accept-Encoding': 'gzip' })).headers['content-type'], 'application/wasm');
  } finally {
    server.kill();
  }
});

// One GET with exactly these request headers (fetch would add its own Accept-Encoding).
function get(url, headers) {
  return new Promise((resolve, reject) => {
    httpGet(url, { headers }, (response) => {
      const parts = [];
      response.on('data', (part) => parts.push(part));
      response.on('end', () => resolve({ headers: response.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}
