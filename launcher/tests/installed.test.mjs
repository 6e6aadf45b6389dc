// tesk in an installed layout under Wine: the child's command line and
// arguments, its environment, its exit code, the shared standard streams and
// every failure of the installed mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { bin } from '../../tests/support/harness.mjs';
import { prefix, ensureSession, native, wineStoredValue } from '../../tests/support/wine.mjs';
import { skip, installedLayout, launch, report, errorText, winPath } from './layout.mjs';

test('without arguments the child gets the entry path alone', { skip }, async (t) => {
  const layout = installedLayout(t);
  const r = await launch(layout.launcher);
  assert.equal(r.status, 0);
  const child = report(r);
  assert.equal(child.commandLine, `"${layout.win.tesk}" "${layout.win.entry}"`);
  assert.deepEqual(child.argv, [layout.win.tesk, layout.win.entry]);
  assert.equal(r.stderr.length, 0);
});

test('the child command line quotes by the Windows convention', { skip }, async (t) => {
  const layout = installedLayout(t, { app: 'Tesk' });
  const r = await launch(layout.launcher, ['a', 'b c', '', 'x"y', 'd\\', 'e f\\', 'g\th']);
  assert.equal(report(r).commandLine,
    `"${layout.win.tesk}" ${layout.win.entry} a "b c" "" x\\"y d\\ "e f\\\\" "g\th"`);
});

test('arguments reach the child unchanged', { skip }, async (t) => {
  const layout = installedLayout(t);
  const cases = [
    ['plain', 'with space', 'tab\there', '', 'em"bed"ded', 'trail\\', 'trail space\\'],
    ['\\\\"', '"', '\\', 'a\\\\b', '""', ' ', '\t'],
    ['ünïcödé ☃', '😀 emoji', 'C:\\Program Files\\x\\'],
    ['status', '--tesk-administrator-status'],
    ['--TESK-ADMINISTRATOR-STATUS'],
    ['--tesk-administrator-status=1'],
  ];
  for (const args of cases) {
    const child = report(await launch(layout.launcher, args));
    const expected = [layout.win.tesk, layout.win.entry, ...args];
    assert.deepEqual(child.argv, expected, 'system splitter');
    assert.deepEqual(child.crtArgv, expected, 'C runtime');
  }
});

test('the environment of an installed run', { skip }, async (t) => {
  const layout = installedLayout(t);
  const cases = [
    { name: 'NODE_OPTIONS and the REPL module are moved',
      env: { NODE_OPTIONS: '--max-old-space-size=64', NODE_REPL_EXTERNAL_MODULE: 'C:\\repl.js',
        TESK_NODE_OPTIONS: 'stale', ELECTRON_RUN_AS_NODE: '0', TESK_USER_DATA_PATH: 'C:\\kept',
        UNRELATED_VARIABLE: 'passes' },
      expect: { NODE_OPTIONS: undefined, TESK_NODE_OPTIONS: '--max-old-space-size=64',
        NODE_REPL_EXTERNAL_MODULE: undefined, TESK_NODE_REPL_EXTERNAL_MODULE: 'C:\\repl.js',
        ELECTRON_RUN_AS_NODE: '1', TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: '1', TESK_CLI_COMMAND: 'tesk',
        TESK_USER_DATA_PATH: 'C:\\kept', UNRELATED_VARIABLE: 'passes' } },
    { name: 'stale targets are removed when the sources are absent',
      env: { TESK_NODE_OPTIONS: 'stale', TESK_NODE_REPL_EXTERNAL_MODULE: 'stale' },
      expect: { NODE_OPTIONS: undefined, TESK_NODE_OPTIONS: undefined,
        NODE_REPL_EXTERNAL_MODULE: undefined, TESK_NODE_REPL_EXTERNAL_MODULE: undefined } },
    { name: 'an empty NODE_OPTIONS counts as defined',
      env: { NODE_OPTIONS: '', NODE_REPL_EXTERNAL_MODULE: '' },
      expect: { NODE_OPTIONS: undefined, TESK_NODE_OPTIONS: '',
        NODE_REPL_EXTERNAL_MODULE: undefined, TESK_NODE_REPL_EXTERNAL_MODULE: '' } },
  ];
  for (const c of cases) {
    const vars = report(await launch(layout.launcher, [], { env: c.env })).vars;
    for (const [name, value] of Object.entries(c.expect)) {
      assert.equal(vars.get(name), value, `${c.name}: ${name}`);
    }
  }
});

// A value of `units` code units that shows where it was cut.
function longValue(units) {
  return 'abcdefghij'.repeat(Math.ceil(units / 10)).slice(0, units - 1) + 'Z';
}

// The longest value the launcher sets is 32766 units; one of 32767 units, which
// GetEnvironmentVariableW still reads whole with a buffer of 32768, is a failed
// start (lengths.test.mjs). Wine keeps only 32766 units of a value that is set
// (tests/support/WINE.md), so the moved value is compared with what Wine
// stores; that NODE_OPTIONS is moved at all is the launcher's part.
test('NODE_OPTIONS of the longest value the launcher sets is moved', { skip }, async (t) => {
  const layout = installedLayout(t);
  for (const units of [32766]) {
    const value = longValue(units);
    const r = await launch(layout.launcher, [],
      { env: { NODE_OPTIONS: value, TESK_NODE_OPTIONS: 'stale' } });
    assert.equal(r.status, 0, `${units} units: ${r.stderr}`);
    const vars = report(r).vars;
    assert.ok(!vars.has('NODE_OPTIONS'), `${units} units: NODE_OPTIONS reached the child`);
    assert.ok(vars.get('TESK_NODE_OPTIONS') === wineStoredValue(value),
      `${units} units: TESK_NODE_OPTIONS holds ${vars.get('TESK_NODE_OPTIONS')?.length} units`);
  }
  // One unit more than the environment holds: never handed on unmoved. The
  // launcher fails when the system reports the value's length; Wine reports the
  // length of such a value modulo 32768 units (WINE.md), so under Wine the
  // launcher moves what Wine reads.
  const r = await launch(layout.launcher, [],
    { env: { NODE_OPTIONS: longValue(32768), TESK_NODE_OPTIONS: 'stale' } });
  if (r.status === 1) {
    assert.match(r.stderr.toString(), /^failed to read environment variable `"NODE_OPTIONS"`: /);
    assert.equal(r.stdout.length, 0);
  } else {
    assert.equal(r.status, 0, r.stderr.toString());
    assert.ok(!report(r).vars.has('NODE_OPTIONS'), 'NODE_OPTIONS reached the child');
  }
});

test('the child runs in the launcher\'s current directory', { skip }, async (t) => {
  const layout = installedLayout(t);
  const elsewhere = path.join(layout.dir, 'work dir');
  mkdirSync(elsewhere);
  for (const cwd of [layout.dir, elsewhere]) {
    const child = report(await launch(layout.launcher, [], { cwd }));
    assert.equal(child.cwd, winPath(cwd));
  }
});

test('the command-name rule', { skip }, async (t) => {
  const layout = installedLayout(t);
  const cases = [['tesk-ide', 'tesk-ide'], ['TESK-IDE', 'tesk'], ['tesk-ide ', 'tesk'],
    ['tesk', 'tesk'], ['', 'tesk'], ['something else', 'tesk'], [undefined, 'tesk']];
  for (const [inherited, seen] of cases) {
    const vars = report(await launch(layout.launcher, [], { env: { TESK_CLI_COMMAND: inherited } })).vars;
    assert.equal(vars.get('TESK_CLI_COMMAND'), seen, `inherited ${JSON.stringify(inherited)}`);
  }
});

test('the child exit code is passed on in full', { skip }, async (t) => {
  const layout = installedLayout(t);
  for (const code of [0, 3, 259, 0xC000013A]) {
    const r = await launch(layout.launcher, [], { env: { FAKE_TESK_EXIT_CODE: String(code) } });
    assert.equal(r.status, code);
  }
});

test('the child shares standard input, output and error', { skip }, async (t) => {
  const layout = installedLayout(t);
  const r = await launch(layout.launcher, [], {
    input: 'line one\nline two\n', env: { FAKE_TESK_READ_STDIN: '1', FAKE_TESK_STDERR: 'from the child' },
  });
  assert.equal(report(r).stdin, 'line one\nline two\n');
  assert.equal(r.stderr.toString('utf8'), 'from the child\n');
});

// tesk.exe links no C runtime and loads advapi32 only for the administrator
// query, so its own process holds ntdll, kernel32 (with kernelbase) and
// nothing else. The child lists the modules of its parent, the waiting
// launcher, as the system's module snapshot gives them.
// A coverage build (scripts/coverage-windows) links the C runtime that writes
// its counters, so this holds only for the real build.
const coverageBuild = process.env.TESK_COVERAGE_BUILD && 'a coverage build links the C runtime';
test('a CLI run loads no module but kernel32', { skip: skip || coverageBuild }, async (t) => {
  const layout = installedLayout(t);
  const r = await launch(layout.launcher, [], { env: { FAKE_TESK_PARENT_MODULES: '1' } });
  assert.equal(r.status, 0);
  const modules = report(r).parentModules;
  assert.ok(Array.isArray(modules), 'the launcher\'s modules could be listed');
  assert.equal(modules[0].toLowerCase(), layout.win.launcher.toLowerCase());
  assert.deepEqual(modules.map((m) => m.split('\\').pop().toLowerCase()).sort(),
    ['kernel32.dll', 'kernelbase.dll', 'ntdll.dll', 'tesk.exe']);
});

// Drive C: under Wine is the prefix's drive_c, on Windows the system drive.
function driveC() {
  ensureSession();  // the prefix and its drive C: exist from here on
  return native ? 'C:\\' : path.join(prefix, 'drive_c');
}

// Copies the launcher to a place under drive C:, removed after.
function onDriveC(t, relative) {
  const target = path.join(driveC(), ...relative);
  mkdirSync(path.dirname(target), { recursive: true });
  copyFileSync(bin('tesk.exe'), target);
  t.after(() => rmSync(relative.length > 1 ? path.join(driveC(), relative[0]) : target,
    { recursive: true, force: true }));
  return target;
}

// Whether this user may write to the root of drive C: (a Windows user who is
// no administrator may not).
function driveRootWritable() {
  const probe = path.join(driveC(), `tesk-probe-${randomBytes(6).toString('hex')}`);
  try {
    writeFileSync(probe, '');
    rmSync(probe);
    return true;
  } catch {
    return false;
  }
}

// Each [launcher, message]: the run ends with 1 and that one line.
async function expectFailures(cases) {
  for (const [launcher, message] of cases) {
    const r = await launch(launcher, ['arg']);
    assert.equal(r.status, 1, message);
    assert.equal(r.stdout.length, 0, message);
    assert.deepEqual(r.stderr, Buffer.from(`${message}\n`, 'utf8'));
  }
}

test('a launcher at the root of a drive, or one folder below it, finds no Tesk.exe', { skip }, async (t) => {
  if (!driveRootWritable()) {
    t.skip('this user may not write to the root of drive C:');
    return;
  }
  const unique = randomBytes(6).toString('hex');
  await expectFailures([
    [onDriveC(t, [`tesk-${unique}.exe`]), `Unable to locate Tesk.exe next to "C:\\tesk-${unique}.exe"`],
    [onDriveC(t, [`tesk-${unique}`, 'tesk.exe']), 'Unable to locate Tesk.exe next to "C:\\"'],
  ]);
});

test('installed-mode failures end with status 1 and one message line', { skip }, async (t) => {
  const noTesk = installedLayout(t, { teskExe: false });
  const teskDir = installedLayout(t);
  rmSync(teskDir.tesk);
  mkdirSync(teskDir.tesk);
  const noEntry = installedLayout(t, { entry: false });
  const entryDir = installedLayout(t, { entry: false });
  mkdirSync(entryDir.entry, { recursive: true });
  const notProgram = installedLayout(t);
  writeFileSync(notProgram.tesk, 'not a program\n');
  const unicode = installedLayout(t, { app: 'Tësk ☃ 日本', teskExe: false });

  await expectFailures([
    [noTesk.launcher, `Unable to locate Tesk.exe next to "${noTesk.win.resources}"`],
    [teskDir.launcher, `Unable to locate Tesk.exe next to "${teskDir.win.resources}"`],
    [noEntry.launcher, `Unable to locate the Tesk CLI entrypoint at "${noEntry.win.entry}"`],
    [entryDir.launcher, `Unable to locate the Tesk CLI entrypoint at "${entryDir.win.entry}"`],
    [notProgram.launcher, `Unable to start the Tesk CLI: ${await errorText(193)}`],
    [unicode.launcher, `Unable to locate Tesk.exe next to "${unicode.win.resources}"`],
  ]);
});
