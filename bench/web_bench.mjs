// The web page's figures, in headless Chromium, measured from outside the page: what a visitor
// downloads for velaro's page, the time from navigation to the first frame the program presents,
// how long velaro's first banner stays up against its 1,792 pauses of 3 ms (in program time from
// the trace, and on the wall clock as seen from here), the CPU that all of Chromium's processes
// use (read from /proc) while velaro's banners scroll, in the spiral, in tirsen's blank wait and
// in a hidden tab, and whether the picture ever stands still while the banners scroll
// (screenshots 300 ms apart that are the same picture). Prints one JSON object.
//   QX_WEB_SITE=<site folder> node bench/web_bench.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { cpuSeconds, launch, serve, siteDir } from '../tests/web/browser.mjs';
import { bannerScreenshots, sleep, waitForTrace } from '../tests/web/watch.mjs';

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

// The first banner: its length in program time from the trace, and on the wall clock from when
// its start and its end were first seen here (looked for every 20 ms).
async function firstBanner(server) {
  const browser = await launch({ width: 1280, height: 720 });
  try {
    await browser.page.goto(server.url('velaro.html?trace=1'));
    await waitForTrace(browser.page, ' closegraph', 1, 60000, 20);
    const start = Date.now();
    const trace = await waitForTrace(browser.page, ' initgraph ', 2, 60000, 20);
    const wall = Date.now() - start;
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
    return { banner_ms: ms, banner_ratio: ms / (1792 * 3), banner_wall_ratio: wall / (1792 * 3) };
  } finally {
    await browser.close();
  }
}

// The share of a core all of Chromium's processes use over seconds s, once ready() holds.
async function cpuShare(browser, seconds) {
  const c0 = cpuSeconds(browser.pid);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  return (cpuSeconds(browser.pid) - c0) / ((Date.now() - t0) / 1000);
}

async function cpuFigures(server) {
  const figures = {};
  const runs = [
    // The banners start about 3.3 s in: measured from 4 s to 8 s, inside the first.
    { name: 'cpu_banners', page: 'velaro.html?trace=1', ready: [' closegraph', 1], settle: 700, seconds: 4 },
    // velaro's spiral, from when the third banner has ended.
    { name: 'cpu_spiral', page: 'velaro.html?trace=1', ready: [' initgraph ', 4], settle: 500, seconds: 4 },
    // tirsen draws nothing and waits: 3.9 s, measured inside it.
    { name: 'cpu_tirsen', page: 'tirsen.html?trace=1', ready: [' initgraph ', 1], settle: 500, seconds: 2.5 },
  ];
  for (const run of runs) {
    const browser = await launch({ width: 1280, height: 720 });
    try {
      await browser.page.goto(server.url(run.page));
      await waitForTrace(browser.page, run.ready[0], run.ready[1], 90000, 100);
      await sleep(run.settle);
      figures[run.name] = await cpuShare(browser, run.seconds);
    } finally {
      await browser.close();
    }
  }
  // A hidden tab: velaro's banners with the tab minimised.
  const browser = await launch({ width: 1280, height: 720 });
  try {
    await browser.page.goto(server.url('velaro.html?trace=1'));
    await waitForTrace(browser.page, ' closegraph', 1, 60000, 100);
    await browser.hide();
    await browser.page.waitFor('document.hidden', 10000, 'the tab to be hidden');
    await sleep(1000);
    figures.cpu_hidden = await cpuShare(browser, 4);
  } finally {
    await browser.close();
  }
  return figures;
}

// Runs of velaro's banners at two window sizes, each in a browser of its own: in each run 10
// screenshots 300 ms apart compared with the one before; the most in a run that showed the same
// picture (0 when it never stood still), in how many runs any did, and how many were compared
// in all.
async function stillPictures(server, runs = 10, pairs = 10) {
  const figures = {};
  for (const [width, height] of [[1280, 720], [3840, 2160]]) {
    let worst = 0;
    let frozenRuns = 0;
    let compared = 0;
    for (let i = 0; i < runs; ++i) {
      const browser = await launch({ width, height });
      try {
        const { shots, same } = await bannerScreenshots(browser, server, { pairs });
        worst = Math.max(worst, same);
        compared += Math.max(0, shots - 1);
        if (same > 0) ++frozenRuns;
      } finally {
        await browser.close();
      }
    }
    figures[`banner_still_${width}x${height}`] = worst;
    figures[`banner_still_runs_${width}x${height}`] = `${frozenRuns} of ${runs}`;
    figures[`banner_still_compared_${width}x${height}`] = compared;
  }
  return figures;
}

const server = await serve();
try {
  const size = transferSize();
  const first = await firstFrameMs(server);
  const banner = await firstBanner(server);
  const cpu = await cpuFigures(server);
  const still = await stillPictures(server);
  console.log(JSON.stringify({ ...size, first_frame_ms: first, ...banner, ...cpu, ...still }));
} finally {
  await server.close();
}
