// tesk with a tesk-launcher.cfg beside it under Wine: the configured runtime
// and script, the environment of a configured run, when the file counts as
// present, and every failure of reading, lookup and the file test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { lstatSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { testBin } from '../../tests/support/harness.mjs';
import { ensureSession, wineCommand, wineEnv } from '../../tests/support/wine.mjs';
import { skip, installedLayout, configuredLayout, launch, report, errorText, winPath } from './layout.mjs';

test('the configured runtime runs the configured script with the arguments', { skip }, async (t) => {
  const layout = configuredLayout(t);
  const r = await launch(layout.launcher, ['a b', '', 'c"d\\']);
  assert.equal(r.status, 0);
  const child = report(r);
  assert.deepEqual(child.argv, [layout.win.node, layout.win.cli, 'a b', '', 'c"d\\']);
  assert.ok(child.commandLine.startsWith(`"${layout.win.node}" ${layout.win.cli} `));
});

test('the configured runtime runs in the launcher\'s current directory', { skip }, async (t) => {
  const layout = configuredLayout(t);
  for (const cwd of [layout.dir, layout.data]) {
    const child = report(await launch(layout.launcher, [], { cwd }));
    assert.equal(child.cwd, winPath(cwd));
  }
});

// Makes `link` a symbolic link to `target`, or says why the system made none:
// Windows lets only a privileged user (or developer mode) make one, and Wine's
// CreateSymbolicLinkW reports success and makes nothing (tests/support/WINE.md).
function symbolicLink(target, link) {
  try {
    symlinkSync(target, link);
  } catch (e) {
    return `this user may not make symbolic links (${e.code})`;
  }
  try {
    lstatSync(link);
    return null;
  } catch {
    return 'the system reported a symbolic link made but made none ' +
      '(Wine, tests/support/WINE.md, "Symbolic links are not reparse points")';
  }
}

test('a configuration file that is a link to a file selects the configured mode', { skip }, async (t) => {
  const layout = installedLayout(t);
  const other = configuredLayout(t);
  const noLink = symbolicLink(other.config, layout.config);
  if (noLink) {
    t.skip(noLink);
    return;
  }
  const child = report(await launch(layout.launcher));
  assert.deepEqual(child.argv, [other.win.node, other.win.cli]);
  assert.equal(child.vars.get('TESK_USER_DATA_PATH'), other.win.data);
  assert.equal(child.vars.get('ELECTRON_RUN_AS_NODE'), undefined);
});

test('the environment of a configured run', { skip }, async (t) => {
  const layout = configuredLayout(t);
  const cases = [
    { env: { NODE_OPTIONS: '--inspect', NODE_REPL_EXTERNAL_MODULE: 'repl.js', ELECTRON_RUN_AS_NODE: '1',
      TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: '1', TESK_USER_DATA_PATH: 'C:\\stale', TESK_CLI_COMMAND: 'Odd Value',
      TESK_NODE_OPTIONS: 'inherited', TESK_NODE_REPL_EXTERNAL_MODULE: 'inherited too', OTHER: 'x' },
      expect: { NODE_OPTIONS: undefined, NODE_REPL_EXTERNAL_MODULE: undefined, ELECTRON_RUN_AS_NODE: undefined,
        TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: undefined, TESK_USER_DATA_PATH: layout.win.data,
        TESK_CLI_COMMAND: 'Odd Value', TESK_NODE_OPTIONS: 'inherited',
        TESK_NODE_REPL_EXTERNAL_MODULE: 'inherited too', OTHER: 'x' } },
    { env: { NODE_OPTIONS: '--inspect' },
      expect: { NODE_OPTIONS: undefined, TESK_NODE_OPTIONS: undefined, TESK_CLI_COMMAND: undefined,
        TESK_USER_DATA_PATH: layout.win.data } },
  ];
  for (const c of cases) {
    const vars = report(await launch(layout.launcher, [], { env: c.env })).vars;
    for (const [name, value] of Object.entries(c.expect)) assert.equal(vars.get(name), value, name);
  }
});

test('values are taken as written, relative paths against the current directory', { skip }, async (t) => {
  const layout = configuredLayout(t, { config: '' });
  writeFileSync(layout.config, [
    'Node=ignored', 'node =ignored', '# comment', 'node=', 'node=node\\node.exe', 'node=second',
    'cli=cli\\main.js', 'user-data=C:\\a=b \t\r',
  ].join('\n'));
  const r = await launch(layout.launcher, [], { cwd: layout.dir });
  assert.equal(r.status, 0, r.stderr.toString());
  const child = report(r);
  assert.deepEqual(child.argv.slice(1), ['cli\\main.js']);
  assert.equal(child.vars.get('TESK_USER_DATA_PATH'), 'C:\\a=b \t\r');
});

test('a configuration file wins over a complete installed layout', { skip }, async (t) => {
  const layout = installedLayout(t);
  const other = configuredLayout(t);
  writeFileSync(layout.config, `node=${other.win.node}\ncli=${other.win.cli}\nuser-data=D:\\data\n`);
  const child = report(await launch(layout.launcher));
  assert.deepEqual(child.argv, [other.win.node, other.win.cli]);
  assert.equal(child.vars.get('ELECTRON_RUN_AS_NODE'), undefined);
});

async function expectInstalledMode(layout) {
  const child = report(await launch(layout.launcher));
  assert.deepEqual(child.argv, [layout.win.tesk, layout.win.entry]);
  assert.equal(child.vars.get('ELECTRON_RUN_AS_NODE'), '1');
}

test('a configuration file that is a directory counts as absent', { skip }, async (t) => {
  const layout = installedLayout(t);
  mkdirSync(layout.config);
  await expectInstalledMode(layout);
});

test('a configuration file that is a broken link counts as absent', { skip }, async (t) => {
  const layout = installedLayout(t);
  const noLink = symbolicLink(path.join(layout.dir, 'nowhere.cfg'), layout.config);
  if (noLink) {
    t.skip(noLink);
    return;
  }
  await expectInstalledMode(layout);
});

// Opens `file` without sharing in a Windows process of the same prefix, so
// that the launcher's open fails with a sharing violation until the returned
// release() (which must come before the file is removed: Windows removes no
// file that is open without sharing).
async function holdFile(file) {
  ensureSession();
  const { command, args } = wineCommand(testBin('hold-file.exe'), [winPath(file)]);
  const holder = spawn(command, args, { env: wineEnv(), stdio: ['pipe', 'pipe', 'ignore'] });
  const ended = new Promise((resolve) => holder.on('close', resolve));
  const release = async () => { holder.stdin.end(); await ended; };
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => { if (d.toString().includes('held')) resolve(); });
    holder.on('close', (code) => reject(new Error(`hold-file ended with ${code}`)));
  });
  return release;
}

test('configured-mode failures end with status 1 and one message line', { skip }, async (t) => {
  const layout = configuredLayout(t);
  const { node, cli, data } = layout.win;
  const cfg = layout.win.config;
  const cases = [
    ['', `The Tesk CLI configuration at "${cfg}" has no node`],
    [`cli=${cli}\nuser-data=${data}\n`, `The Tesk CLI configuration at "${cfg}" has no node`],
    [`node=${node}\n`, `The Tesk CLI configuration at "${cfg}" has no cli`],
    [`node=${node}\ncli=${cli}\n`, `The Tesk CLI configuration at "${cfg}" has no user-data`],
    [`\uFEFFnode=${node}\ncli=${cli}\nuser-data=${data}\n`, `The Tesk CLI configuration at "${cfg}" has no node`],
    [`node=${node}\ncli=${cli}\nuser-data=${data}\n# caf\xE9\n`,
      `Unable to read the Tesk CLI configuration at "${cfg}": stream did not contain valid UTF-8`, 'latin1'],
    // A sequence whose third byte, or fourth, is no continuation byte.
    [`node=${node}\ncli=${cli}\nuser-data=${data}\n# \xE2\x82\x41\n`,
      `Unable to read the Tesk CLI configuration at "${cfg}": stream did not contain valid UTF-8`, 'latin1'],
    [`node=${node}\ncli=${cli}\nuser-data=${data}\n# \xF0\x9F\x98\x41\n`,
      `Unable to read the Tesk CLI configuration at "${cfg}": stream did not contain valid UTF-8`, 'latin1'],
    [`node=${node}x\ncli=${cli}\nuser-data=${data}\n`,
      `Unable to locate "${node}x"; reconnect to the Tesk server to refresh the CLI`],
    [`node=${node}\ncli=${cli}x\nuser-data=${data}\n`,
      `Unable to locate "${cli}x"; reconnect to the Tesk server to refresh the CLI`],
    // Both missing: `node` is checked first and named.
    [`node=${node}x\ncli=${cli}x\nuser-data=${data}\n`,
      `Unable to locate "${node}x"; reconnect to the Tesk server to refresh the CLI`],
    [`user-data=${data}\n`, `The Tesk CLI configuration at "${cfg}" has no node`],
    [`node=${layout.win.data}\ncli=${cli}\nuser-data=${data}\n`,
      `Unable to locate "${layout.win.data}"; reconnect to the Tesk server to refresh the CLI`],
    [`node=${node}\0\ncli=${cli}\nuser-data=${data}\n`,
      `Unable to locate "${node}\0"; reconnect to the Tesk server to refresh the CLI`],
    [`node=${node}\ncli=${cli}\nuser-data=a\0b\n`,
      `failed to set environment variable \`"TESK_USER_DATA_PATH"\` to \`"a\\0b"\`: ${await errorText(87)}`],
    [`node=${layout.config}\ncli=${cli}\nuser-data=${data}\n`,
      `Unable to start the Tesk CLI: ${await errorText(193)}`],
  ];
  for (const [text, message, encoding] of cases) {
    writeFileSync(layout.config, Buffer.from(text, encoding ?? 'utf8'));
    const r = await launch(layout.launcher, [], { env: { NODE_OPTIONS: 'x' } });
    assert.equal(r.status, 1, message);
    assert.equal(r.stdout.length, 0, message);
    assert.deepEqual(r.stderr, Buffer.from(`${message}\n`, 'utf8'));
  }
});

test('a configuration file that cannot be opened is reported', { skip }, async (t) => {
  const layout = configuredLayout(t);
  const release = await holdFile(layout.config);
  let r;
  try {
    r = await launch(layout.launcher);
  } finally {
    await release();
  }
  assert.equal(r.status, 1);
  assert.equal(r.stderr.toString('utf8'),
    `Unable to read the Tesk CLI configuration at "${layout.win.config}": ${await errorText(32)}\n`);
});

test('a failing configuration never falls back to the installed mode', { skip }, async (t) => {
  const layout = installedLayout(t);
  writeFileSync(layout.config, 'node=C:\\nothing\\node.exe\n');
  const r = await launch(layout.launcher);
  assert.equal(r.status, 1);
  assert.equal(r.stdout.length, 0);
  assert.equal(r.stderr.toString('utf8'), `The Tesk CLI configuration at "${winPath(layout.config)}" has no cli\n`);
  rmSync(layout.config);
});
