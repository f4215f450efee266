// The web tests' browser: Debian's Chromium, headless, driven through its DevTools protocol over
// a pipe (no port, no packages), and a static server for the site on 127.0.0.1.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

export const siteDir = process.env.QX_WEB_SITE;
export const chromiumPath = process.env.QX_CHROMIUM || '/usr/bin/chromium';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// Serves folder on 127.0.0.1 at a free port, as any static web server would.
export async function serve(folder = siteDir) {
  if (!folder) throw new Error('QX_WEB_SITE names no site folder');
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(folder, path === '/' ? 'index.html' : path);
    try {
      if (!file.startsWith(folder) || !statSync(file).isFile()) throw new Error('no file');
      response.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream' });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    folder,
    url: (path) => `http://127.0.0.1:${server.address().port}/${path}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A headless Chromium with one page, its window width x height.
export async function launch({ width = 1024, height = 768 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qx-web-'));
  const chrome = spawn(chromiumPath, [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', '--disable-background-networking', '--mute-audio',
    `--window-size=${width},${height}`, `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => chrome.on('exit', resolve));
  const toChrome = chrome.stdio[3];
  const fromChrome = chrome.stdio[4];
  let received = Buffer.alloc(0);
  let nextId = 0;
  const pending = new Map();
  const listeners = new Set();
  fromChrome.on('data', (data) => {
    received = Buffer.concat([received, data]);
    for (let end; (end = received.indexOf(0)) >= 0;) {
      const message = JSON.parse(received.subarray(0, end).toString());
      received = received.subarray(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) => {
    const id = ++nextId;
    toChrome.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const page = new Page((method, params) => send(method, params, sessionId), listeners, sessionId);
  await page.call('Page.enable');
  await page.call('Runtime.enable');
  return {
    page,
    pid: chrome.pid,
    call: send, // the browser's own commands
    // Hides the page's tab (its window minimised) and shows it again, as a visitor does.
    async hide() {
      const { windowId } = await send('Browser.getWindowForTarget', { targetId });
      await send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'minimized' } });
    },
    async show() {
      const { windowId } = await send('Browser.getWindowForTarget', { targetId });
      await send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
    },
    async close() {
      await send('Browser.close').catch(() => {});
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
      chrome.kill('SIGKILL');
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export class Page {
  constructor(call, listeners, sessionId) {
    this.call = call;
    this.errors = []; // uncaught exceptions of the page
    this.handlers = new Map();
    listeners.add((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Runtime.exceptionThrown') this.errors.push(message.params.exceptionDetails);
      this.handlers.get(message.method)?.(message.params);
    });
  }

  // Calls handler with the parameters of each event of that name from now on.
  onEvent(method, handler) {
    this.handlers.set(method, handler);
  }

  // Runs source before every document's own scripts (a hook the page offers, say) until the
  // function returned is called.
  async beforeScripts(source) {
    const { identifier } = await this.call('Page.addScriptToEvaluateOnNewDocument', { source });
    return () => this.call('Page.removeScriptToEvaluateOnNewDocument', { identifier });
  }

  // Loads url and waits until its scripts have run.
  async goto(url) {
    await this.call('Page.navigate', { url });
    await this.waitFor(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`, 30000, `${url} to load`);
  }

  // The value of a JavaScript expression in the page (awaited when it is a promise).
  async eval(expression) {
    const { result, exceptionDetails } = await this.call('Runtime.evaluate', {
      expression, returnByValue: true, awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  // Waits until expression is truthy in the page, looking every intervalMs; returns its value.
  async waitFor(expression, timeoutMs = 60000, what = expression, intervalMs = 50) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.eval(`(() => { try { return ${expression}; } catch (e) { return undefined; } })()`);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  }

  // Presses and releases a key, as typing it on the keyboard does.
  async press({ key, code = '', text = undefined, modifiers = 0, keyCode = 0 }) {
    const base = { key, code, modifiers, windowsVirtualKeyCode: keyCode };
    await this.call('Input.dispatchKeyEvent', {
      type: text === undefined ? 'rawKeyDown' : 'keyDown', text, unmodifiedText: text, ...base,
    });
    await this.call('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
  }

  async click(selector) {
    const box = await this.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.call('Input.dispatchMouseEvent', { type, x: box[0], y: box[1], button: 'left', clickCount: 1 });
  }
}

// The CDP modifier bits.
export const Alt = 1;
export const Ctrl = 2;
export const Shift = 8;

// One browser and server for a test file: started by the first test, closed by after().
export async function session() {
  const server = await serve();
  const browser = await launch();
  return {
    server,
    browser,
    page: browser.page,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The CPU time in s that Chromium's processes have used so far, all of them (the browser, its
// renderers, GPU and utility processes), read from /proc as any outside observer would: each
// process's own time and what its ended children used.
export function cpuSeconds(rootPid) {
  const parents = new Map();
  const used = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    used.set(Number(name), Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]));
  }
  let ticks = 0;
  for (const [pid, time] of used) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === rootPid) {
        ticks += time;
        break;
      }
    }
  }
  return ticks / 100; // USER_HZ
}
