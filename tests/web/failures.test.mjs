// What goes wrong is told on the page: a missing driver file gives the graphics error text on the
// program's screen and its exit status under it; a setting or an argument the program refuses, or
// one the page does not know, gives a message naming it as the address does.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { session } from './browser.mjs';
import { runNative } from './native.mjs';

let s;
before(async () => { s = await session(); });
after(async () => { await s?.close(); });

async function screenRows() {
  const cells = await s.page.eval('Array.from(qxPage.textScreen())');
  return Array.from({ length: 25 }, (_, r) =>
    String.fromCharCode(...cells.filter((_, i) => i % 2 === 0).slice(r * 80, r * 80 + 80)).trimEnd());
}

async function ending() {
  await s.page.waitFor('qxPage.ended', 60000, 'the program to end');
  return s.page.eval(`({
    status: document.getElementById('status').textContent,
    messages: document.getElementById('messages').textContent,
    trace: qxPage.trace(),
  })`);
}

// The driver file taken away, or spoilt, before velaro starts.
const kDriverFaults = [
  {
    fault: 'missing', hook: "fs.unlink('/usr/share/qx/SVGA256.BGI')", result: -3,
    message: 'velaro: SVGA256.BGI not found in the current folder or /usr/share/qx',
  },
  {
    fault: 'not a driver file', hook: "fs.writeFile('/usr/share/qx/SVGA256.BGI', 'not a driver')",
    result: -4, message: /^velaro: cannot use driver file \/usr\/share\/qx\/SVGA256.BGI: /,
  },
];
for (const { fault, hook, result, message } of kDriverFaults) {
  test(`velaro with its driver file ${fault} shows the graphics error and exit status 255`, async () => {
    const remove = await s.page.beforeScripts(`window.qxBeforeRun = (fs) => ${hook};`);
    try {
      await s.page.goto(s.server.url('velaro.html?trace=1'));
      const end = await ending();
      assert.equal(end.status, 'velaro ended (exit status 255)');
      const rows = await screenRows();
      assert.deepEqual(rows.slice(0, 3), ['', "BGI Error: Graphics not initialized (use 'initgraph')", '']);
      assert.deepEqual(end.trace.trim().split('\n').map((line) => line.split(' ').slice(1).join(' ')),
        [`initgraph 11 0 ${result}`, 'exit 255']);
      const lines = end.messages.trim().split('\n');
      assert.ok(lines.some((line) => (typeof message === 'string' ? line === message : message.test(line))), end.messages);
    } finally {
      await remove();
    }
  });
}

// What the program refuses, the page tells as the native build does, the settings named as the
// address names them; what the page does not know, it tells itself.
const kRefusals = [
  { page: 'velaro.html?clock=sometimes', program: 'velaro', settings: { clock: 'sometimes' }, status: 2 },
  { page: 'tirsen.html?keys=500:nokey', program: 'tirsen', settings: { keys: '500:nokey' }, status: 2 },
  { page: 'kobrel.html?args=xyz', program: 'kobrel', settings: { ports: 'sim' }, args: ['xyz'], status: 2 },
  { page: 'kobrel.html?ports=direct', program: 'kobrel', settings: { ports: 'direct' }, args: ['378', '378'], status: 1 },
  // A character beyond ASCII reaches the program as its UTF-8 bytes, as in a native environment,
  // never as one byte of its code (U+0100 was a NUL that cut the value short).
  {
    page: 'velaro.html?clock=virtual&keys=100:a%C4%80garbage', program: 'velaro',
    settings: { clock: 'virtual', keys: '100:a\u0100garbage' }, status: 2,
  },
  { page: 'velaro.html?clock=virtual%C4%80xyz', program: 'velaro', settings: { clock: 'virtual\u0100xyz' }, status: 2 },
  {
    page: 'velaro.html?colour=red&clock=virtual&keys=100:a', status: 0,
    message: "unknown setting 'colour' in the address, ignored (known: clock, speed, keys, shot_at, pixels, ports, trace and args)",
  },
];
for (const { page, program, settings, args, status, message } of kRefusals) {
  test(`${page} ends with status ${status} and says why`, async () => {
    let expected = message;
    if (program) {
      const native = runNative(program, settings, args);
      assert.equal(native.status, status);
      expected = native.stderr.trim().split('\n').at(-1)
        .replace(/\bQX_([A-Z_]+)/g, (_, name) => name.toLowerCase());
    }
    await s.page.goto(s.server.url(page));
    const end = await ending();
    assert.match(end.status, new RegExp(`ended \\(exit status ${status}\\)$`));
    assert.ok(end.messages.trim().split('\n').includes(expected), `${JSON.stringify(expected)} in ${end.messages}`);
  });
}

// A NUL in a value would reach the program cut short (speed=1%00max as speed 1): the page refuses
// the value as the program refuses a malformed one, with status 2, and starts nothing.
test('a NUL in a value of the address is refused with status 2', async () => {
  await s.page.goto(s.server.url('velaro.html?speed=1%00max&trace=1'));
  const end = await ending();
  assert.equal(end.status, 'velaro ended (exit status 2)');
  assert.ok(end.messages.includes("the value of 'speed' in the address has a NUL character in it"), end.messages);
  assert.equal(end.trace, '', 'the program never started');
  assert.deepEqual(s.page.errors, []);
});

// A key beyond ASCII in the address is the key a native program gets from the same script: é is
// code page 437's 0x82, written to the port and read back.
test('kobrel.html?keys=100:é types é as the native program does', async () => {
  await s.page.goto(s.server.url('kobrel.html?clock=virtual&keys=100:%C3%A9,200:esc&trace=1'));
  const end = await ending();
  assert.equal(end.status, 'kobrel ended (exit status 0)');
  assert.match(end.trace, /^100\.000 outp 0378 82$/m);
  assert.match(end.trace, /^100\.000 inp 0378 82$/m);
});

// A refusal before main ends the runtime by throwing its exit status: it is no uncaught error.
test('an end with status 2 leaves no uncaught error on the page', async () => {
  s.page.errors.length = 0;
  await s.page.goto(s.server.url('velaro.html?clock=sometimes'));
  const end = await ending();
  assert.match(end.status, /exit status 2\)$/);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(s.page.errors, []);
});

// The program's script missing from the site: the page says what could not be loaded, not
// "Loading velaro…" for ever.
test('a missing velaro.js is named on the page', async () => {
  const { serve } = await import('./browser.mjs');
  const { cpSync, mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const folder = mkdtempSync(join(tmpdir(), 'qx-site-'));
  cpSync(s.server.folder, folder, { recursive: true });
  rmSync(join(folder, 'velaro.js'));
  const server = await serve(folder);
  try {
    await s.page.goto(server.url('velaro.html'));
    await s.page.waitFor('document.getElementById("status").textContent !== "Loading velaro…"', 10000, 'the page to tell');
    const told = await s.page.eval(`[document.getElementById('status').textContent, document.getElementById('messages').textContent]`);
    assert.equal(told[0], 'velaro stopped');
    assert.match(told[1], /velaro\.js could not be loaded/);
  } finally {
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
