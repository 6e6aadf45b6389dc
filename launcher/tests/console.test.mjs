// A failure message on a console: the launcher writes the characters with
// WriteConsoleW rather than UTF-8 bytes. Wine gives a program a console when
// its standard streams are a terminal, so the launcher runs under script(1)'s
// pseudo-terminal, made wide enough that Wine does not wrap the line, and the
// terminal's bytes are read back without Wine's cursor escapes
// (tests/support/WINE.md, "Console output on a terminal").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir } from '../../tests/support/harness.mjs';
import { ensureSession, native, wineCommand, wineEnv } from '../../tests/support/wine.mjs';
import { faultPlan } from '../../tests/support/faults.mjs';
import { skip as windowsOnly, cleanEnv, winPath } from './layout.mjs';

// Wine only: a Windows parent would need a pseudoconsole to give the launcher
// a console whose output it can read (tests/support/WINE.md).
const script = !native && ['/usr/bin/script', '/bin/script'].find((p) => existsSync(p));
const skip = windowsOnly ||
  (native && 'Wine only: the console is a Linux terminal under script(1); a Windows parent ' +
    'would need a pseudoconsole (tests/support/WINE.md, "Console output on a terminal")') ||
  (!script && 'script(1) (util-linux) is missing');

const shellQuote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// Runs `exe` on a terminal through the exit probe: { status, text }, the text
// being what the terminal showed, without escapes and carriage returns.
function onTerminal(exe, env = {}) {
  ensureSession();
  const { dir, cleanup } = tempDir('console');
  try {
    const statusFile = path.join(dir, 'status');
    const { command, args } = wineCommand(testBin('exit-probe.exe'), [winPath(statusFile), exe]);
    const line = `stty cols 4000; ${[command, ...args].map(shellQuote).join(' ')}`;
    const r = spawnSync(script, ['-qec', line, '/dev/null'], {
      env: wineEnv({ ...cleanEnv, ...env }), stdio: ['ignore', 'pipe', 'pipe'], timeout: 300000,
    });
    const text = r.stdout.toString('utf8').replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replaceAll('\r', '');
    return { status: Number(readFileSync(statusFile, 'utf8').trim()), text };
  } finally {
    cleanup();
  }
}

test('a failure message on a console shows the same characters', { skip }, (t) => {
  const { dir, cleanup } = tempDir('console-layout');
  t.after(cleanup);
  const resources = path.join(dir, 'Tesk ☃ äpp');
  const launcher = path.join(resources, 'bin', 'tesk.exe');
  mkdirSync(path.dirname(launcher), { recursive: true });
  copyFileSync(bin('tesk.exe'), launcher);
  const faulty = path.join(resources, 'bin', 'tesk-faults.exe');
  copyFileSync(testBin('tesk-faults.exe'), faulty);
  const message = `Unable to locate Tesk.exe next to "${winPath(resources)}"\n`;

  const shown = onTerminal(winPath(launcher));
  assert.equal(shown.status, 1);
  assert.equal(shown.text, message);

  // The same run with WriteConsoleW failing: the message went that way.
  const plan = faultPlan('WriteConsoleW', 1, 'ERROR_ACCESS_DENIED');
  t.after(plan.cleanup);
  const failed = onTerminal(winPath(faulty), plan.env);
  assert.equal(plan.struck(), 'WriteConsoleW');
  assert.equal(failed.status, 1);
  assert.equal(failed.text, '');
});
