// A configured runtime that is a batch file (a version manager's node.cmd
// shim) runs under cmd.exe, which reads the command line by rules of its own.
// The launcher quotes every argument that cmd.exe would otherwise split or
// read as an operator, and refuses, before anything starts, an argument that
// cmd.exe would read as syntax however it is quoted (%, !, a double quote, a
// line break). Proved here against Wine's cmd.exe with a shim that hands its
// arguments on (%*) to the fake runtime, which reports what it received.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { skip, configuredLayout, errorText, launch, rawSpawn, report, winPath } from './layout.mjs';

// A shim `name` beside the fake runtime (node.exe) that runs it with its own
// arguments, as version managers' shims do; the configuration names the shim
// (as `configured`, another name of the same file, when given), and a script
// whose folder name holds cmd.exe's operators.
function batchLayout(t, name, configured = name) {
  const layout = configuredLayout(t);
  const shim = path.join(path.dirname(layout.node), name);
  writeFileSync(shim, '@"%~dp0node.exe" %*\r\n');
  const named = winPath(path.join(path.dirname(layout.node), configured));
  const cli = path.join(layout.dir, 'a&b (c)', 'main.js');
  mkdirSync(path.dirname(cli));
  writeFileSync(cli, '// Tesk CLI\n');
  writeFileSync(layout.config,
    `node=${named}\r\ncli=${winPath(cli)}\r\nuser-data=${layout.win.data}\r\n`);
  return { ...layout, shim: named, cli: winPath(cli) };
}

const passed = [
  ['plain', '--version', 'C:\\dir\\file.txt'],
  ['x & echo INJECTED', 'a&b', 'a|b', '<in', '>out', 'a^b', '^', '(x)', ')'],
  ['a,b', 'a;b', 'a=b', '@echo', 'with space', 'tab\there', '', ' '],
  ['trailing\\', 'trail space\\', '\\\\server\\share\\', "it's", '* ?', '~`#$[]{}+'],
  ['ünïcödé ☃', '😀'],
];

const refused = [
  'x" & echo INJECTED & "', '"', 'a"b', '%PATH%', '100%', '%', '!x!', 'wow!',
  'line\nbreak', 'cr\rhere', 'x\r\necho INJECTED',
];

test('arguments reach the runtime behind a batch file unchanged', { skip }, async (t) => {
  for (const name of ['node.cmd', 'node.bat', 'Node.CMD']) {
    const layout = batchLayout(t, name);
    for (const args of passed) {
      const r = await launch(layout.launcher, args, { cwd: layout.dir });
      const what = `${name} ${JSON.stringify(args)}`;
      assert.equal(r.status, 0, `${what}: ${r.stderr}`);
      // The report is the whole output: nothing else ran.
      assert.deepEqual(report(r).crtArgv.slice(1), [layout.cli, ...args], what);
    }
  }
});

// The system drops trailing dots and spaces from a last name: "node.cmd."
// names node.cmd and is a batch runtime too. (Wine's CreateProcessW does not
// start it as one, and fails with ERROR_BAD_EXE_FORMAT, so these names are
// checked only where the launcher refuses before the start.)
const shimNames = [['node.cmd'], ['node.cmd', 'node.cmd.'], ['node.bat', 'node.bat. .']];

test('an argument that cmd.exe would read as syntax is refused before anything starts', { skip }, async (t) => {
  for (const [name, configured] of shimNames) {
    const layout = batchLayout(t, name, configured);
    for (const argument of refused) {
      const r = await launch(layout.launcher, ['first', argument], { cwd: layout.dir });
      const what = `${JSON.stringify(configured ?? name)} ${JSON.stringify(argument)}`;
      assert.equal(r.status, 1, what);
      assert.equal(r.stdout.length, 0, `${what}: the batch file ran`);
      const text = r.stderr.toString('utf8');
      assert.ok(text.startsWith(`Unable to start the Tesk CLI: the runtime "${layout.shim}" is a batch file, ` +
        'and cmd.exe would read "'), `${what}: ${text}`);
      assert.ok(text.endsWith(' as commands (it takes no %, !, double quote or line break)\n'), text);
      assert.equal(text.split('\n').length, 2, `${what}: one line`);
    }
  }
});

test('a runtime that only looks like a batch file is started as a program', { skip }, async (t) => {
  const layout = configuredLayout(t);
  const r = await launch(layout.launcher, ['100%', 'x"y']);
  assert.equal(r.status, 0, r.stderr.toString());
  assert.deepEqual(report(r).crtArgv.slice(2), ['100%', 'x"y']);
});

// cmd.exe reads at most 8191 units of a command, and the system starts a batch
// file as cmd.exe /c "<command line>": a batch runtime's command line may hold
// 8189 units. Past that the launcher fails the start, with the message and
// status of a command line the system refuses, and starts nothing. Wine's
// cmd.exe (tests/support/WINE.md) hands this shim lines of up to 8192 units
// whole and runs nothing for longer ones, so without the launcher's check a
// CLI run would end 0 having done nothing.
test('a batch runtime\'s command line past cmd.exe\'s limit is a failed start', { skip }, async (t) => {
  const layout = batchLayout(t, 'node.cmd');
  // The folder of the script holds operators, so its path is quoted.
  const prefix = `"${layout.shim}" "${layout.cli}" `;
  const argument = (units) => 'a'.repeat(units - prefix.length);
  const longest = await rawSpawn(layout.win.launcher, `tesk.exe ${argument(8189)}`);
  assert.equal(longest.status, 0, longest.stderr.toString());
  // node.cmd and node.exe are names of one length: the runtime's command line
  // is as long as the one the launcher gave cmd.exe.
  assert.equal(report(longest).commandLine.length, 8189);
  assert.deepEqual(report(longest).crtArgv.slice(1), [layout.cli, argument(8189)]);

  const refusal = `Unable to start the Tesk CLI: ${await errorText(206)}\n`;
  for (const units of [8190, 8193, 9000, 32000]) {
    const r = await rawSpawn(layout.win.launcher, `tesk.exe ${argument(units)}`);
    assert.equal(r.status, 1, `${units} units`);
    assert.equal(r.stdout.length, 0, `${units} units: the batch file ran`);
    assert.equal(r.stderr.toString('utf8'), refusal, `${units} units`);
  }

  // The control: started without the launcher, cmd.exe does not hand such a
  // line to the runtime whole.
  const direct = await rawSpawn(layout.shim, `${prefix}${argument(8193)}`);
  const whole = direct.stdout.length > 0 && report(direct).crtArgv.at(-1) === argument(8193);
  assert.ok(!whole, 'cmd.exe handed on a line past its limit');
});
