// The web tests' second browser: Debian's Firefox ESR, headless, with a fresh profile, driven over
// its own remote protocol (Marionette: JSON messages over TCP, each sent as its length in decimal,
// a colon, then the message). Commands are [0, id, name, parameters]; answers [1, id, error,
// result]. The page object offers what the tests need of it, as the Chromium one does.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const firefoxPath = process.env.QX_FIREFOX || '/usr/bin/firefox-esr';
export const haveFirefox = existsSync(firefoxPath);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The name WebDriver gives an element reference in its JSON.
const kElement = 'element-6066-11e4-a52e-4f735466cecf';

// One connection to Marionette: sends commands, matches answers to them by id.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.received = Buffer.alloc(0);
    this.nextId = 0;
    this.pending = new Map();
    this.greeting = new Promise((resolve) => { this.greeted = resolve; });
    this.closed = false;
    socket.on('data', (data) => {
      this.received = Buffer.concat([this.received, data]);
      for (;;) {
        const colon = this.received.indexOf(':');
        if (colon < 0) return;
        const length = Number(this.received.subarray(0, colon).toString());
        if (this.received.length < colon + 1 + length) return;
        const message = JSON.parse(this.received.subarray(colon + 1, colon + 1 + length).toString());
        this.received = this.received.subarray(colon + 1 + length);
        this.take(message);
      }
    });
    const fail = (error) => {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(error);
      this.pending.clear();
    };
    socket.on('error', fail);
    socket.on('close', () => fail(new Error('Marionette closed the connection')));
  }

  take(message) {
    if (!Array.isArray(message)) {
      this.greeted(message); // {applicationType, marionetteProtocol}
      return;
    }
    const [, id, error, result] = message;
    const waiting = this.pending.get(id);
    if (!waiting) return;
    this.pending.delete(id);
    if (error) waiting.reject(new Error(`${error.error}: ${error.message}`));
    else waiting.resolve(result);
  }

  send(name, parameters = {}) {
    if (this.closed) return Promise.reject(new Error('Marionette is gone'));
    const id = ++this.nextId;
    const body = Buffer.from(JSON.stringify([0, id, name, parameters]));
    this.socket.write(`${body.length}:`);
    this.socket.write(body);
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
}

// A headless Firefox with one tab whose window is width x height.
export async function launchFirefox({ width = 1024, height = 768 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qx-firefox-'));
  // Port 0: Marionette takes a free one and names it in the profile's MarionetteActivePort.
  writeFileSync(join(profile, 'user.js'), [
    'user_pref("marionette.port", 0);',
    'user_pref("browser.shell.checkDefaultBrowser", false);',
    'user_pref("browser.startup.homepage_override.mstone", "ignore");',
    'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
    'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);',
    'user_pref("app.update.disabledForTesting", true);',
    'user_pref("browser.download.folderList", 2);',
    // Pages kept for Back and Forward, as a desktop's Firefox keeps them.
    'user_pref("browser.sessionhistory.max_total_viewers", 8);',
    '',
  ].join('\n'));
  const firefox = spawn(firefoxPath, [
    '--marionette', '--headless', '--no-remote', '--profile', profile,
    `--width=${width}`, `--height=${height}`, 'about:blank',
  ], { stdio: 'ignore', env: { ...process.env, MOZ_HEADLESS: '1' }, detached: false });
  const exited = new Promise((resolve) => firefox.on('exit', resolve));
  let gone = false;
  firefox.on('exit', () => { gone = true; });
  const cleanUp = async () => {
    if (!gone) {
      firefox.kill('SIGKILL');
      await Promise.race([exited, sleep(5000)]);
    }
    rmSync(profile, { recursive: true, force: true });
  };
  try {
    const portFile = join(profile, 'MarionetteActivePort');
    let port = 0;
    for (const deadline = Date.now() + 60000; !port; await sleep(100)) {
      if (gone) throw new Error('Firefox ended at start');
      if (Date.now() > deadline) throw new Error('Firefox opened no Marionette port in 60 s');
      if (existsSync(portFile)) port = Number(readFileSync(portFile, 'utf8').trim());
    }
    const socket = connect(port, '127.0.0.1');
    await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
    const connection = new Connection(socket);
    await connection.greeting;
    await connection.send('WebDriver:NewSession', { capabilities: { alwaysMatch: { pageLoadStrategy: 'normal' } } });
    await connection.send('WebDriver:SetWindowRect', { width, height }).catch(() => {});
    const page = new FirefoxPage(connection);
    return {
      page,
      pid: firefox.pid,
      // Hides the page's tab, as a visitor does who opens another tab in front of it, and
      // shows it again; the page's tab stays the one commands go to.
      async hide() {
        const { handle } = await connection.send('WebDriver:NewWindow', { type: 'tab', focus: true });
        page.otherTab = handle;
        await connection.send('WebDriver:SwitchToWindow', { handle, focus: true });
        await connection.send('WebDriver:SwitchToWindow', { handle: page.tab, focus: false });
      },
      async show() {
        await connection.send('WebDriver:SwitchToWindow', { handle: page.otherTab, focus: true });
        await connection.send('WebDriver:CloseWindow');
        page.otherTab = null;
        await connection.send('WebDriver:SwitchToWindow', { handle: page.tab, focus: true });
      },
      async close() {
        await Promise.race([connection.send('Marionette:Quit', { flags: ['eForceQuit'] }).catch(() => {}), sleep(5000)]);
        socket.destroy();
        await Promise.race([exited, sleep(5000)]);
        await cleanUp();
      },
    };
  } catch (e) {
    await cleanUp();
    throw e;
  }
}

export class FirefoxPage {
  constructor(connection) {
    this.connection = connection;
    this.tab = null;
    this.otherTab = null;
  }

  call(name, parameters) {
    return this.connection.send(name, parameters);
  }

  // Loads url and waits until its scripts have run.
  async goto(url) {
    if (!this.tab) this.tab = (await this.call('WebDriver:GetWindowHandle')).value;
    await this.call('WebDriver:Navigate', { url });
    await this.waitFor(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`, 30000, `${url} to load`);
  }

  // The value of a JavaScript expression in the page (awaited when it is a promise). The
  // script runs in the page's own world, so it sees what the page's scripts set.
  async eval(expression) {
    const { value } = await this.call('WebDriver:ExecuteAsyncScript', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${expression})).then((v) => done({ ok: v }), (e) => done({ error: String(e && e.stack || e) }));`,
      args: [], sandbox: null, newSandbox: false, scriptTimeout: 60000,
    });
    if (value && value.error !== undefined) throw new Error(`in the page: ${value.error}`);
    return value ? value.ok : undefined;
  }

  // Waits until expression is truthy in the page, looking every intervalMs; returns its value.
  async waitFor(expression, timeoutMs = 60000, what = expression, intervalMs = 50) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.eval(`(() => { try { return ${expression}; } catch (e) { return undefined; } })()`).catch(() => undefined);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(intervalMs);
    }
  }

  // Presses and releases a key as typing it does (key: a character, or a WebDriver key code).
  async press(key) {
    await this.call('WebDriver:PerformActions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
    await this.call('WebDriver:ReleaseActions');
  }

  async element(selector) {
    const { value } = await this.call('WebDriver:FindElement', { using: 'css selector', value: selector });
    return value[kElement];
  }

  // A finger's tap at the middle of the element.
  async tap(selector) {
    const [x, y] = await this.middle(selector);
    await this.call('WebDriver:PerformActions', {
      actions: [{
        type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
        actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    });
    await this.call('WebDriver:ReleaseActions');
  }

  // A mouse click at the middle of the element, as a visitor clicks a link: the mouse's own
  // moves and presses (a click through WebDriver:ElementClick keeps the page it leaves out of
  // the browser's cache for Back).
  async click(selector) {
    const [x, y] = await this.middle(selector);
    await this.call('WebDriver:PerformActions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    });
    await this.call('WebDriver:ReleaseActions').catch(() => {});
  }

  middle(selector) {
    return this.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()`);
  }

  async back() {
    await this.call('WebDriver:Back');
  }

  // What the browser shows of the element, as a PNG file's bytes.
  async screenshot(selector) {
    const { value } = await this.call('WebDriver:TakeScreenshot', { id: await this.element(selector), full: false, hash: false, scroll: true });
    return Buffer.from(value, 'base64');
  }
}

// One Firefox and a server for a test file.
export async function firefoxSession(server, options) {
  const browser = await launchFirefox(options);
  return { browser, page: browser.page, close: () => browser.close() };
}
