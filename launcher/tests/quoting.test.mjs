// Quoting property under Wine: any argument list, unpaired surrogates
// included, handed to the launcher on a command line of its own reaches the
// child unchanged, judged by the system's splitter (CommandLineToArgvW) and
// by the C runtime's. raw-spawn builds the launcher's command line, since a
// command line that Wine builds from Linux arguments cannot hold surrogates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, installedLayout, report, rawSpawn } from './layout.mjs';

// A small seeded generator, so a failure can be replayed.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const pieces = ['a', 'Z', ' ', '\t', '"', '\\', '\\\\', '\\"', '""', 'é', '☃', '😀',
  '\uD800', '\uDFFF', '\uDBFF', '\uDC00', '=', '%PATH%', '^', '&', '\n'];

function randomArguments(next) {
  const list = [];
  for (let n = next(6); n > 0; --n) {
    let argument = '';
    for (let k = next(7); k > 0; --k) argument += pieces[next(pieces.length)];
    list.push(argument);
  }
  return list;
}

// The launcher's own command line, built differently from the launcher's
// quoting: every argument in quotes, backslashes doubled before a quote.
function quoteAll(argument) {
  return '"' + argument.replace(/(\\*)"/g, '$1$1\\"').replace(/(\\*)$/, '$1$1') + '"';
}

test('quoted argument lists split back unchanged', { skip }, async (t) => {
  const layout = installedLayout(t);
  const next = generator(0x7e5c);
  for (let round = 0; round < 30; ++round) {
    const args = randomArguments(next);
    const line = [`"${layout.win.launcher}"`, ...args.map(quoteAll)].join(' ');
    const r = await rawSpawn(layout.win.launcher, line);
    assert.equal(r.status, 0, r.stderr.toString());
    const child = report(r);
    const expected = [layout.win.tesk, layout.win.entry, ...args];
    assert.deepEqual(child.argv, expected, `system splitter, round ${round}`);
    assert.deepEqual(child.crtArgv, expected, `C runtime, round ${round}`);
  }
});

test('unpaired surrogates in arguments and variables pass unchanged', { skip }, async (t) => {
  const layout = installedLayout(t);
  const args = ['\uD800', 'a\uDC00b', 'x \uDBFF y', '\uDFFF\uD800'];
  const line = `tesk.exe ${args.map(quoteAll).join(' ')}`;
  const vars = { NODE_OPTIONS: '--opt=\uD800', NODE_REPL_EXTERNAL_MODULE: '\uDC00' };
  const r = await rawSpawn(layout.win.launcher, line, { vars });
  const child = report(r);
  assert.deepEqual(child.argv.slice(2), args);
  assert.equal(child.vars.get('TESK_NODE_OPTIONS'), '--opt=\uD800');
  assert.equal(child.vars.get('TESK_NODE_REPL_EXTERNAL_MODULE'), '\uDC00');
  assert.equal(child.vars.get('NODE_OPTIONS'), undefined);
});

test('a TESK_CLI_COMMAND that is not valid Unicode becomes "tesk"', { skip }, async (t) => {
  const layout = installedLayout(t);
  for (const value of ['tesk-ide\uD800', '\uDC00tesk-ide', '\uD800']) {
    const r = await rawSpawn(layout.win.launcher, 'tesk.exe', { vars: { TESK_CLI_COMMAND: value } });
    assert.equal(report(r).vars.get('TESK_CLI_COMMAND'), 'tesk');
  }
});
