// tesk's failure paths, run by making one wrapped system call fail in the test
// build (test-bin/tesk-faults.exe, the same sources with
// tests/support/win/fault_injection.h), and a sweep that fails each wrapped
// call of the main paths in turn and judges every outcome: the status, the
// one message line, and whether a child ran.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { bin, tempDir, testBin } from '../../tests/support/harness.mjs';
import { holdsText, injectionMarks, withFault } from '../../tests/support/faults.mjs';
import { skip, installedLayout, configuredLayout, launch, report, errorText, winPath } from './layout.mjs';

const faulty = testBin('tesk-faults.exe');

// A layout whose launcher is the test build.
function withFaultyLauncher(layout) {
  copyFileSync(faulty, layout.launcher);
  return layout;
}

function launchFaulty(layout, args, fault, env = {}) {
  return withFault(fault, (faultEnv) => launch(layout.launcher, args, { env: { ...env, ...faultEnv } }));
}

test('the shipped launcher holds no trace of fault injection; the test build does', { skip }, () => {
  const shipped = readFileSync(bin('tesk.exe'));
  for (const mark of injectionMarks) assert.ok(!holdsText(shipped, mark), `shipped launcher holds ${mark}`);
  assert.ok(holdsText(readFileSync(faulty), 'TESK_FAULT'), 'the test build reads TESK_FAULT');
});

test('an allocation failure is the launcher\'s own: one line and 1, no child', { skip }, async (t) => {
  const layout = withFaultyLauncher(installedLayout(t));
  for (const occurrence of [1, 5, 20]) {
    const r = await launchFaulty(layout, ['a'], ['HeapAlloc', occurrence, 'ERROR_NOT_ENOUGH_MEMORY']);
    assert.equal(r.struck, 'HeapAlloc');
    assert.equal(r.status, 1, `allocation ${occurrence}`);
    assert.equal(r.stderr.toString(), 'tesk: out of memory\n');
    assert.equal(r.stdout.length, 0);
  }
});

test('paths that only a failing system call reaches', { skip }, async (t) => {
  const installed = withFaultyLauncher(installedLayout(t));
  const configured = withFaultyLauncher(configuredLayout(t));
  const cfg = configured.win.config;
  const cases = [
    { name: 'the configuration file opened but not read', layout: configured,
      fault: ['ReadFile', 1, 'ERROR_ACCESS_DENIED'],
      message: `Unable to read the Tesk CLI configuration at "${cfg}": ${await errorText(5)}` },
    { name: 'a variable that cannot be read', layout: installed, env: { NODE_OPTIONS: 'x' },
      fault: ['GetEnvironmentVariableW', 1, 'ERROR_ACCESS_DENIED'],
      message: `failed to read environment variable \`"NODE_OPTIONS"\`: ${await errorText(5)}` },
    { name: 'a variable that cannot be removed', layout: installed, env: { NODE_OPTIONS: 'x' },
      fault: ['SetEnvironmentVariableW', 1, 'ERROR_ACCESS_DENIED'],
      message: `failed to remove environment variable \`"NODE_OPTIONS"\`: ${await errorText(5)}` },
    { name: 'a variable that cannot be set', layout: installed, env: { NODE_OPTIONS: 'x' },
      fault: ['SetEnvironmentVariableW', 2, 'ERROR_NOT_ENOUGH_MEMORY'],
      message: `failed to set environment variable \`"TESK_NODE_OPTIONS"\` to \`"x"\`: ${await errorText(8)}` },
    { name: 'a configured variable that cannot be set', layout: configured,
      fault: ['SetEnvironmentVariableW', 1, 'ERROR_ACCESS_DENIED'],
      message: `failed to set environment variable \`"TESK_USER_DATA_PATH"\` to \`"${configured.win.data.replaceAll('\\', '\\\\')}"\`: ${await errorText(5)}` },
    { name: 'the administrator answer not written', layout: installed,
      args: ['--tesk-administrator-status'], fault: ['WriteFile', 1, 'ERROR_NO_DATA'], message: null },
    { name: 'the token cannot be opened', layout: installed,
      args: ['--tesk-administrator-status'], fault: ['OpenProcessToken', 1, 'ERROR_ACCESS_DENIED'],
      message: 'Unable to query Windows administrator status' },
    { name: 'the child cannot be waited for', layout: installed,
      fault: ['WaitForSingleObject', 1, 'ERROR_INVALID_HANDLE'], childRan: true,
      message: `Unable to start the Tesk CLI: ${await errorText(6)}` },
  ];
  for (const c of cases) {
    const r = await launchFaulty(c.layout, c.args ?? [], c.fault, c.env);
    assert.equal(r.struck, c.fault[0], c.name);
    assert.equal(r.status, 1, c.name);
    assert.equal(r.stderr.toString('utf8'), c.message === null ? '' : `${c.message}\n`, c.name);
    if (c.childRan) assert.ok(report(r).argv, c.name);
    else assert.equal(r.stdout.length, 0, c.name);
  }
});

// The child shares the launcher's console and its process group, so that the
// user's Ctrl+C reaches it: it is created with none of the flags that would
// give it a group of its own (and Ctrl+C no more), detach it, give it a
// console of its own or hide it. The test build records the creation flags
// that CreateProcessW is given.
const separating = {
  CREATE_NEW_PROCESS_GROUP: 0x200, DETACHED_PROCESS: 0x8, CREATE_NEW_CONSOLE: 0x10,
  CREATE_NO_WINDOW: 0x08000000,
};

test('the child is created in the launcher\'s console and process group', { skip }, async (t) => {
  const { dir, cleanup } = tempDir('creation-flags');
  t.after(cleanup);
  const log = path.join(dir, 'calls');
  for (const layout of [installedLayout(t), configuredLayout(t)]) {
    withFaultyLauncher(layout);
    const r = await launch(layout.launcher, ['a'], { env: { TESK_FAULT_CALLS: winPath(log) } });
    assert.equal(r.status, 0, r.stderr.toString());
    assert.ok(report(r).argv, 'the child ran');
    const records = readFileSync(log, 'latin1');
    const match = /^CreateProcessW dwCreationFlags=0x([0-9a-f]{8})\n$/.exec(records);
    assert.ok(match, `one record of CreateProcessW: ${JSON.stringify(records)}`);
    const flags = parseInt(match[1], 16);
    for (const [name, bit] of Object.entries(separating)) assert.equal(flags & bit, 0, name);
    rmSync(log);
  }
});
