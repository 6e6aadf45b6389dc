// The administrator-status query under Wine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, copyFileSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir } from '../../tests/support/harness.mjs';
import { runWine } from '../../tests/support/wine.mjs';
import { skip, installedLayout, launch, rawSpawn, report } from './layout.mjs';

// The answer the query owes: whether the token that the tests' programs run
// with is elevated, as the system tells token-elevation.exe. Under Wine every
// token is (tests/support/WINE.md, "TokenElevation is always elevated"); a
// Windows runner's may be either.
async function tokenIsElevated() {
  const r = await runWine(testBin('token-elevation.exe'));
  assert.equal(r.code, 0, 'token-elevation');
  return r.stdout.toString('latin1') === 'elevated\n';
}

// Only argument 1, spelled exactly, asks the question; it needs no layout,
// reads no configuration and ignores any further words.
test('the query prints its answer and ends with 0', { skip }, async (t) => {
  const { dir, cleanup } = tempDir('query');
  t.after(cleanup);
  const answer = (await tokenIsElevated()) ? 'true\n' : 'false\n';
  const launcher = path.join(dir, 'tesk.exe');
  copyFileSync(bin('tesk.exe'), launcher);
  writeFileSync(path.join(dir, 'tesk-launcher.cfg'), Buffer.from([0xff, 0xfe]));
  for (const args of [['--tesk-administrator-status'], ['--tesk-administrator-status', 'more', '']]) {
    const r = await launch(launcher, args);
    assert.equal(r.status, 0);
    assert.equal(r.stderr.length, 0);
    assert.equal(r.stdout.toString('latin1'), answer);
  }
});

// Standard output is a file opened for reading only, so that writing the
// answer fails, on Windows as under Wine.
test('an answer that cannot be written ends the query with 1', { skip }, async (t) => {
  const { dir, cleanup } = tempDir('unwritable');
  t.after(cleanup);
  const answer = path.join(dir, 'answer');
  writeFileSync(answer, '');
  const output = openSync(answer, 'r');
  try {
    const r = await launch(bin('tesk.exe'), ['--tesk-administrator-status'],
      { stdio: ['ignore', output, 'pipe'] });
    assert.equal(r.status, 1);
  } finally {
    closeSync(output);
  }
  assert.equal(readFileSync(answer).length, 0);
});

test('the query answers "false" for a token that is not elevated', { skip }, async (t) => {
  if (await tokenIsElevated()) {
    t.skip('the tests\' token is elevated; under Wine every token is ' +
      '(tests/support/WINE.md, "TokenElevation is always elevated")');
    return;
  }
  const r = await launch(bin('tesk.exe'), ['--tesk-administrator-status']);
  assert.equal(r.status, 0);
  assert.equal(r.stdout.toString('latin1'), 'false\n');
});

test('the option anywhere else, or spelled otherwise, is an argument for the CLI', { skip }, async (t) => {
  const layout = installedLayout(t);
  for (const args of [['status', '--tesk-administrator-status'], ['--TESK-ADMINISTRATOR-STATUS'],
    [' --tesk-administrator-status']]) {
    const r = await launch(layout.launcher, args);
    assert.equal(r.status, 0);
    assert.deepEqual(report(r).argv.slice(2), args);
  }
});

// Argument 0 ends only at a blank outside quotes, so text glued to the closing
// quote of the program name belongs to argument 0 and is no argument 1.
test('text glued to the quoted program name is part of argument 0', { skip }, async (t) => {
  const layout = installedLayout(t);
  for (const [line, rest] of [
    [`"${layout.win.launcher}"--tesk-administrator-status`, []],
    [`"${layout.win.launcher}"x status --tesk-administrator-status`,
      ['status', '--tesk-administrator-status']],
    [`"${layout.win.launcher}"x "a b"`, ['a b']],
  ]) {
    const r = await rawSpawn(layout.win.launcher, line);
    assert.equal(r.status, 0, line);
    assert.deepEqual(report(r).argv.slice(2), rest, line);
  }
});
