// The web page's figures, in headless Chromium: what a visitor downloads for velaro's page, the
// time from navigation to the first frame the program presents, and how long velaro's first
// banner stays up on the real clock against its 1,792 pauses of 3 ms. Prints one JSON object.
//   QX_WEB_SITE=<site folder> node bench/web_bench.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { launch, serve, siteDir } from '../tests/web/browser.mjs';

const kPageFiles = ['velaro.html', 'qx-page.js', 'qx-page.css', 'velaro.js', 'velaro.wasm'];

function transferSize() {
  let plain = 0;
  let gzip = 0;
  for (const name of kPageFiles) {
    const bytes = readFileSync(join(siteDir, name));
    plain += bytes.length;
    gzip += gzipSync(bytes, { level: 9 }).length;
  }
  return { plain_kb: plain / 1000, gzip_kb: gzip / 1000 };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Each run in a browser of its own, with nothing cached: as a first visit.
async function firstFrameMs(server, runs = 5) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const browser = await launch();
    try {
      await browser.page.call('Network.setCacheDisabled', { cacheDisabled: true });
      await browser.page.goto(server.url('velaro.html'));
      times.push(await browser.page.waitFor('qxPage.firstFrameMs', 30000, 'the first frame'));
    } finally {
      await browser.close();
    }
  }
  return median(times);
}

// From the trace of a real-clock run up to velaro's second start of graphics.
async function firstBanner(server) {
  const browser = await launch();
  try {
    await browser.page.goto(server.url('velaro.html?trace=1'));
    const trace = await browser.page.waitFor(
      '(() => { const t = qxPage.trace(); return t.split(" initgraph ").length > 2 && t; })()',
      60000, 'the end of the first banner', 1000);  // seldom: each look takes the page's thread
    let closed = -1;
    let inits = 0;
    let second = -1;
    for (const line of trace.split('\n')) {
      const [time, event] = line.split(' ');
      // The banner's first pause, once the card is in text mode.
      if (event === 'delay' && line.split(' ')[2] === '3' && closed < 0) closed = Number(time);
      if (event === 'initgraph' && ++inits === 2) second = Number(time);
    }
    const ms = second - closed;
    return { banner_ms: ms, banner_ratio: ms / (1792 * 3) };
  } finally {
    await browser.close();
  }
}

const server = await serve();
try {
  const size = transferSize();
  const first = await firstFrameMs(server);
  const banner = await firstBanner(server);
  console.log(JSON.stringify({ ...size, first_frame_ms: first, ...banner }));
} finally {
  await server.close();
}
