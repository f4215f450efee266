// Runs a program of the native build headless, as the web pages' runs are compared with it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const nativeBin = process.env.QX_NATIVE_BIN;

// {status, stdout, stderr, trace (text, '' when none was written), shots: {name: bytes}} of program run with settings (QX_ names
// without the prefix, as a page's address gives them).
export function runNative(program, settings, args = []) {
  if (!nativeBin) throw new Error('QX_NATIVE_BIN names no native build to compare with');
  const dir = mkdtempSync(join(tmpdir(), 'qx-native-'));
  try {
    const env = { PATH: process.env.PATH, QX_VIDEO: 'none', QX_SHOT: dir, QX_TRACE: join(dir, 'trace') };
    for (const [name, value] of Object.entries(settings)) env[`QX_${name.toUpperCase()}`] = value;
    const run = spawnSync(join(nativeBin, program), args, { env, cwd: dir, input: '', timeout: 120000 });
    const shots = {};
    for (const name of readdirSync(dir))
      if (name !== 'trace') shots[name] = readFileSync(join(dir, name));
    return { status: run.status, stdout: run.stdout.toString('latin1'), stderr: run.stderr.toString(), trace: existsSync(join(dir, 'trace')) ? readFileSync(join(dir, 'trace'), 'utf8') : '', shots };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
