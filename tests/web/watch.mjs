// Watching a page from outside, for the tests and the benchmark: its trace as it grows, and
// screenshots of what the browser shows.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until the trace holds `count` lines with `event` in them (trace=1 in the address),
// looking every intervalMs (each look takes the page's thread for a moment); returns the trace.
export function waitForTrace(page, event, count, timeoutMs = 60000, intervalMs = 100) {
  return page.waitFor(
    `(() => { const t = qxPage.trace(); return t.split(${JSON.stringify(event)}).length > ${count} && t; })()`,
    timeoutMs, `${count} × '${event.trim()}' in the trace`, intervalMs);
}

// The trace once it stops growing: looked at every 1.5 s, at most ten times, until two looks
// agree. What the program had left to do of the time before a tab was hidden (it runs a little
// behind the page's clock) it does at the hidden tab's next turns, which the browser may hold
// back for a second or more.
export async function settledTrace(page) {
  let before = await page.eval('qxPage.trace()');
  for (let i = 0; i < 10; ++i) {
    await sleep(1500);
    const now = await page.eval('qxPage.trace()');
    if (now === before) break;
    before = now;
  }
  return before;
}

// Screenshots of velaro's first banner, one every 300 ms from its start to its end (program
// time, from the trace) or until `pairs` of them have been compared: how many were taken and how
// many showed the same picture as the one before. The banner scrolls a column every 3 ms, so
// every screenshot differs from the last unless the picture stood still.
export async function bannerScreenshots(browser, server, { pairs = Infinity } = {}) {
  const { page } = browser;
  await page.goto(server.url('velaro.html?trace=1'));
  await waitForTrace(page, ' closegraph', 1, 90000, 50);
  await sleep(300); // the first columns are in
  let last = null;
  let shots = 0;
  let same = 0;
  for (let next = Date.now(); shots <= pairs; next += 300) {
    await sleep(next - Date.now());
    const { data } = await page.call('Page.captureScreenshot', { format: 'png' });
    // The banner's end (the second start of graphics) leaves the screen as it is: not counted.
    if (await page.eval('qxPage.trace().split(" initgraph ").length > 2')) break;
    if (last !== null && data === last) ++same;
    last = data;
    ++shots;
  }
  return { shots, same };
}
