// Keys typed into the page reach the program as DOS keys: a key ends velaro's spiral, kobrel
// echoes what it is sent; the page's hotkeys never reach the program.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Alt, Ctrl, session } from './browser.mjs';

let s;
before(async () => { s = await session(); });
after(async () => { await s?.close(); });

// The text screen's rows as code page 437 strings (one char a byte), trailing blanks cut.
async function screenRows(page) {
  const cells = await page.eval('Array.from(qxPage.textScreen())');
  const rows = [];
  for (let r = 0; r < 25; ++r) {
    let row = '';
    for (let c = 0; c < 80; ++c) row += String.fromCharCode(cells[(r * 80 + c) * 2]);
    rows.push(row.replace(/[ \0]+$/, ''));
  }
  return rows;
}

test('a key typed into velaro\'s page ends the spiral after its pass', async () => {
  await s.page.goto(s.server.url('velaro.html?clock=virtual&speed=max&trace=1'));
  await s.page.waitFor('qxPage.trace().split("initgraph").length > 4', 60000, 'the spiral');
  assert.equal(await s.page.eval('qxPage.ended'), false);
  await s.page.press({ key: 'x', code: 'KeyX', text: 'x', keyCode: 88 });
  await s.page.waitFor('qxPage.ended', 30000, 'velaro to end');
  assert.equal(await s.page.eval('qxPage.exitStatus'), 0);
  const ending = (await s.page.eval('qxPage.trace()')).trim().split('\n').slice(-3)
    .map((line) => line.split(' ').slice(1).join(' '));
  assert.deepEqual(ending, ['key 78', 'closegraph', 'exit 0']);
  assert.match(await s.page.eval('document.getElementById("status").textContent'), /velaro ended \(exit status 0\)/);
});

// Each press and the lines kobrel prints for it: "Send: <hex> (<char>) and Receive: ..." with
// the key's code page 437 byte, widened with its sign as kobrel does.
const kPresses = [
  { name: 'a letter', press: { key: 'a', code: 'KeyA', text: 'a', keyCode: 65 }, bytes: [0x61] },
  { name: 'a character of code page 437', press: { key: 'é', code: 'Digit2', text: 'é' }, bytes: [0x82] },
  { name: 'Ctrl+C', press: { key: 'c', code: 'KeyC', modifiers: Ctrl, keyCode: 67 }, bytes: [0x03] },
  { name: 'an arrow key', press: { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 }, bytes: [0x00, 0x48] },
  { name: 'F1', press: { key: 'F1', code: 'F1', keyCode: 112 }, bytes: [0x00, 0x3b] },
  { name: 'Alt+Enter, the fullscreen hotkey', press: { key: 'Enter', code: 'Enter', modifiers: Alt, keyCode: 13 }, bytes: [] },
  { name: 'Ctrl+F5, the screenshot hotkey', press: { key: 'F5', code: 'F5', modifiers: Ctrl, keyCode: 116 }, bytes: [] },
];

function echoLine(byte) {
  const signed = byte >= 0x80 ? (0x10000 + byte - 0x100) : byte;
  const half = `${signed.toString(16).toUpperCase()} (${String.fromCharCode(byte)})`;
  return `Send: ${half} and Receive: ${half}`;
}

// Polls the text screen until its last lines are expected; returns the lines shown.
async function untilLastLines(page, expected, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const lines = (await screenRows(page)).filter(Boolean);
    if (JSON.stringify(lines.slice(-expected.length)) === JSON.stringify(expected)) return lines;
    if (Date.now() > deadline) {
      assert.deepEqual(lines.slice(-expected.length), expected, what);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('kobrel on the simulated ports echoes each key it is sent', async (t) => {
  await s.page.goto(s.server.url('kobrel.html'));
  await untilLastLines(s.page, ['Writing: 378 to 378', '(Press key to send)'], 'kobrel\'s prompt');
  for (const { name, press, bytes } of kPresses) {
    await t.test(name, async () => {
      const previous = (await screenRows(s.page)).filter(Boolean).at(-1);
      await s.page.press(press);
      // A hotkey gives kobrel nothing: a letter typed after it comes right after the last line.
      const probe = bytes.length === 0;
      if (probe) await s.page.press({ key: 'z', code: 'KeyZ', text: 'z', keyCode: 90 });
      const expected = probe ? [previous, echoLine(0x7a)] : bytes.map(echoLine);
      await untilLastLines(s.page, expected, `kobrel's answer to ${name}`);
    });
  }
  await s.page.press({ key: 'Escape', code: 'Escape', keyCode: 27 });
  await s.page.waitFor('qxPage.ended', 10000, 'kobrel to end at Esc');
  assert.equal(await s.page.eval('qxPage.exitStatus'), 0);
  // The screenshot hotkey took one, of the text screen.
  assert.deepEqual(await s.page.eval('qxPage.shots.map((shot) => shot.name)'), ['kobrel-0001.scr']);
  assert.deepEqual(s.page.errors, []);
});
