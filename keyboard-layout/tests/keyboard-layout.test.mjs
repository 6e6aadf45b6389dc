// Black-box tests of tesk-keyboard-layout: the program runs as the desktop
// application runs it, with compat's input sources and layout taken from a
// layout description written by the test (compat/carbon/README.md), and compat's
// exit report telling how the program used the references it copied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, closeSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bin, run, tempDir } from '../../tests/support/harness.mjs';
import { copyForAnyone, isRoot, nobody, notRootReason } from '../../tests/support/other-user.mjs';

const program = bin('tesk-keyboard-layout');

// Every key of the program's table with its U.S. output: [name, code, unshifted, shifted].
const usKeys = [
  ['KeyA', 0, 'a', 'A'], ['KeyS', 1, 's', 'S'], ['KeyD', 2, 'd', 'D'], ['KeyF', 3, 'f', 'F'],
  ['KeyH', 4, 'h', 'H'], ['KeyG', 5, 'g', 'G'], ['KeyZ', 6, 'z', 'Z'], ['KeyX', 7, 'x', 'X'],
  ['KeyC', 8, 'c', 'C'], ['KeyV', 9, 'v', 'V'], ['KeyB', 11, 'b', 'B'], ['KeyQ', 12, 'q', 'Q'],
  ['KeyW', 13, 'w', 'W'], ['KeyE', 14, 'e', 'E'], ['KeyR', 15, 'r', 'R'], ['KeyY', 16, 'y', 'Y'],
  ['KeyT', 17, 't', 'T'], ['Digit1', 18, '1', '!'], ['Digit2', 19, '2', '@'],
  ['Digit3', 20, '3', '#'], ['Digit4', 21, '4', '$'], ['Digit6', 22, '6', '^'],
  ['Digit5', 23, '5', '%'], ['Equal', 24, '=', '+'], ['Digit9', 25, '9', '('],
  ['Digit7', 26, '7', '&'], ['Minus', 27, '-', '_'], ['Digit8', 28, '8', '*'],
  ['Digit0', 29, '0', ')'], ['BracketRight', 30, ']', '}'], ['KeyO', 31, 'o', 'O'],
  ['KeyU', 32, 'u', 'U'], ['BracketLeft', 33, '[', '{'], ['KeyI', 34, 'i', 'I'],
  ['KeyP', 35, 'p', 'P'], ['KeyL', 37, 'l', 'L'], ['KeyJ', 38, 'j', 'J'],
  ['Quote', 39, "'", '"'], ['KeyK', 40, 'k', 'K'], ['Semicolon', 41, ';', ':'],
  ['Backslash', 42, '\\', '|'], ['Comma', 43, ',', '<'], ['Slash', 44, '/', '?'],
  ['KeyN', 45, 'n', 'N'], ['KeyM', 46, 'm', 'M'], ['Period', 47, '.', '>'],
  ['Space', 49, ' ', ' '], ['Backquote', 50, '`', '~'], ['IntlBackslash', 10, '§', '±'],
  ['IntlYen', 93, null, null], ['IntlRo', 94, null, null],
];

// A description text quoted for the layout description format.
function quoted(text) {
  return '"' + [...text].map((c) => (c === '"' || c === '\\' ? '\\' + c : c)).join('') + '"';
}

function keyLines(keys) {
  return keys.filter(([, , u, s]) => u !== null || s !== null)
    .map(([, code, u, s]) => `key ${code} ${quoted(u ?? '')} ${quoted(s ?? '')}`).join('\n');
}

function expectedKeys(keys) {
  const out = {};
  for (const [name, , u, s] of keys) {
    out[name] = {};
    if (u) out[name].unmodified = u;
    if (s) out[name].shifted = s;
  }
  return out;
}

// The keys of the U.S. table with some replaced: { KeyA: ['x', 'X'] }.
function usWith(changes) {
  return usKeys.map(([name, code, u, s]) =>
    name in changes ? [name, code, ...changes[name]] : [name, code, u, s]);
}

const sources = (id) => `input-source id ${id}\nlayout-source id ${id}\n`;

// Runs the program with `description` (null: compat's built-in layout) and
// returns its status, outputs, parsed line and compat's report of references.
async function runProgram(t, description, { args = [], input, stdout = 'pipe' } = {}) {
  const { dir, cleanup } = tempDir('keyboard');
  t.after(cleanup);
  const reportFile = path.join(dir, 'report.json');
  const env = { ...process.env, TESK_COMPAT_KEYBOARD_REPORT: reportFile };
  delete env.TESK_COMPAT_KEYBOARD_LAYOUT;
  if (description !== null) {
    env.TESK_COMPAT_KEYBOARD_LAYOUT = path.join(dir, 'layout.txt');
    writeFileSync(env.TESK_COMPAT_KEYBOARD_LAYOUT, description);
  }
  const result = await run(program, args, { env, input, stdio: ['pipe', stdout, 'pipe'] });
  const report = JSON.parse(readFileSync(reportFile, 'utf8'));
  const text = result.stdout.toString('utf8');
  return { ...result, text, report, snapshot: result.code === 0 ? JSON.parse(text) : undefined };
}

// What every run must show: nothing on standard error, and every reference
// that the program copied released again. compat ends the process (SIGABRT
// and a message) when layout data is used after its layout source was
// released, so a clean run also shows that the program held the source
// through all of its translations.
function assertCleanRun(r) {
  assert.equal(r.stderr.length, 0, r.stderr.toString());
  assert.equal(r.signal, null);
  assert.equal(r.report.live, 0, JSON.stringify(r.report));
  assert.equal(r.report.released, r.report.copied);
}

// The raw line is exactly the compact JSON text: JSON.stringify writes no
// whitespace and non-ASCII as itself, and escapes the same characters except "/".
function assertCompactLine(r) {
  assert.ok(r.text.endsWith('}\n'));
  assert.equal(r.text.indexOf('\n'), r.text.length - 1);
  assert.equal(r.text, JSON.stringify(r.snapshot).replaceAll('/', '\\/') + '\n');
}

test('the built-in U.S. layout: all 51 keys, with "\\/", quotes, backslashes and UTF-8', async (t) => {
  const r = await runProgram(t, null);
  assertCleanRun(r);
  assert.equal(r.code, 0);
  assert.deepEqual(r.snapshot, {
    inputSourceId: 'com.apple.keylayout.US',
    layoutSourceId: 'com.apple.keylayout.US',
    keyCharacters: expectedKeys(usKeys),
  });
  assert.equal(Object.keys(r.snapshot.keyCharacters).length, 51);
  assertCompactLine(r);
  assert.ok(r.text.includes('"Slash":{"unmodified":"\\/","shifted":"?"}'));
  assert.ok(r.text.includes('"Quote":{"unmodified":"\'","shifted":"\\""}'));
  assert.ok(r.text.includes('"Backslash":{"unmodified":"\\\\","shifted":"|"}'));
  assert.ok(r.stdout.includes(Buffer.from([0xc2, 0xa7])), 'section sign as UTF-8');
  assert.ok(r.text.includes('"IntlYen":{}'));
  // One stable attempt: two readings of two sources, 51 keys in two states, with
  // the keyboard type read anew for every translation.
  assert.deepEqual(r.report,
    { copyCalls: 4, copied: 4, released: 4, live: 0, keyboardTypeReads: 102, translations: 102 });
});

test('layouts: what each key produces', async (t) => {
  const cases = [
    {
      name: 'a dead key gives its own output and the key after it is unaffected',
      description: sources('com.example.dead') + keyLines(usKeys) .replace('key 0 "a" "A"', 'key 0 "´" "¨" dead'),
      keys: usWith({ KeyA: ['´', '¨'] }),
    },
    {
      name: 'a dead key in the shifted state only',
      description: sources('com.example.dead') + keyLines(usWith({ Backquote: ['`', '^'] })) + '\n' +
        'key 93 "x" "y" dead-shifted\n',
      keys: usWith({ Backquote: ['`', '^'], IntlYen: ['x', 'y'] }),
    },
    {
      name: 'a key with output only unshifted, one only shifted, and keys with none',
      description: sources('com.example.partial') + keyLines(usWith({ KeyQ: ['q', null], KeyW: [null, 'W'] })) +
        '\nkey 94 "" ""\n',
      keys: usWith({ KeyQ: ['q', null], KeyW: [null, 'W'] }),
    },
    {
      name: 'several characters per key, up to the buffer of 8 code units',
      description: sources('com.example.long') + keyLines(usWith({
        KeyA: ['ab', '12345678'], KeyS: ['123456789', 'S'], KeyD: ['😀', '\u{1F600}\u{1F601}\u{1F602}\u{1F603}'],
        KeyF: ['😀😀😀😀😀', 'F'],
      })),
      keys: usWith({
        KeyA: ['ab', '12345678'], KeyS: [null, 'S'], KeyD: ['😀', '😀😁😂😃'], KeyF: [null, 'F'],
      }),
    },
    {
      name: 'control characters, quotes, slashes and an unpaired surrogate',
      description: sources('com.example.odd') + keyLines(usWith({ KeyA: ['\t', '\u0001'], KeyS: ['"/', '\\\\'] })) +
        '\nkey 93 "\\ud800" "\\udc00x"\n',
      keys: usWith({ KeyA: ['\t', '\u0001'], KeyS: ['"/', '\\\\'], IntlYen: ['\ufffd', '\ufffdx'] }),
    },
    {
      name: 'an empty layout: every key is there, written as {}',
      description: sources('com.example.empty'),
      keys: usKeys.map(([name, code]) => [name, code, null, null]),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const r = await runProgram(t, c.description);
      assertCleanRun(r);
      assert.equal(r.code, 0);
      const id = c.description.match(/^input-source id (\S+)/)[1];
      assert.deepEqual(r.snapshot,
        { inputSourceId: id, layoutSourceId: id, keyCharacters: expectedKeys(c.keys) });
      assert.equal(Object.keys(r.snapshot.keyCharacters).length, 51);
      assertCompactLine(r);
    });
  }
});

test('sources and layout data that are missing', async (t) => {
  const keys = keyLines(usKeys);
  const cases = [
    ['no layout source', 'input-source id com.example.in\nlayout-source absent\n',
      { inputSourceId: 'com.example.in', keyCharacters: {} }],
    ['no source at all', 'input-source absent\nlayout-source absent\n', { keyCharacters: {} }],
    ['layout data missing', sources('com.example.in') + 'layout-data absent\n',
      { inputSourceId: 'com.example.in', layoutSourceId: 'com.example.in', keyCharacters: {} }],
    ['layout data with a null byte pointer', sources('com.example.in') + 'layout-data null\n',
      { inputSourceId: 'com.example.in', layoutSourceId: 'com.example.in', keyCharacters: {} }],
    ['sources without identifiers', 'input-source unnamed\nlayout-source unnamed\n',
      { keyCharacters: expectedKeys(usKeys) }],
    ['an identifier with "/" and non-ASCII', 'input-source id com.example/Dvořák\nlayout-source id "a \\"b\\""\n',
      { inputSourceId: 'com.example/Dvořák', layoutSourceId: 'a "b"', keyCharacters: expectedKeys(usKeys) }],
    // The whole identifier, written with "\u0000" (assertCompactLine checks the form).
    ['identifiers with U+0000 and other control characters',
      'input-source id "x\\u0000A\\u0000"\nlayout-source id "\\u0000\\u001f\\n"\n',
      { inputSourceId: 'x\u0000A\u0000', layoutSourceId: '\u0000\u001f\n', keyCharacters: expectedKeys(usKeys) }],
  ];
  for (const [name, description, expected] of cases) {
    await t.test(name, async (t) => {
      const r = await runProgram(t, description + keys + '\n');
      assertCleanRun(r);
      assert.equal(r.code, 0);
      assert.deepEqual(r.snapshot, expected);
      assertCompactLine(r);
      if (expected.inputSourceId?.includes('\u0000')) assert.ok(r.text.includes('"x\\u0000A\\u0000"'));
    });
  }
  await t.test('absent members are left out, never written as null', async (t) => {
    const r = await runProgram(t, 'input-source unnamed\nlayout-source absent\n');
    assert.equal(r.text, '{"keyCharacters":{}}\n');
  });
});

// Each attempt makes four copy calls: the keyboard and the layout source at
// its start (calls 1 and 2 of the first attempt) and again at its end (3, 4);
// "after n" switches the sources from call n + 1 on.
test('input source switches during the readings', async (t) => {
  const keys = keyLines(usKeys);
  const us = sources('com.apple.keylayout.US');
  const cases = [
    ['a switch after the first attempt changes nothing', us + 'after 4\n' + sources('com.example.later'),
      0, 'com.apple.keylayout.US', 4],
    ['a switch in the first attempt only: the second attempt is printed', us + 'after 2\n' + sources('com.example.B'),
      0, 'com.example.B', 8],
    ['a switch in both attempts', us + 'after 2\n' + sources('com.example.B') + 'after 6\n' + sources('com.example.C'),
      1, null, 8],
    ['only the layout source switches, in both attempts',
      us + 'after 2\nlayout-source id com.example.B\nafter 6\nlayout-source id com.example.C\n', 1, null, 8],
    ['an identifier that appears, in the first attempt only',
      'input-source unnamed\nlayout-source id com.apple.keylayout.US\nafter 2\ninput-source id com.apple.keylayout.US\n',
      0, 'com.apple.keylayout.US', 8],
    ['an identifier that appears, then disappears',
      'input-source unnamed\nlayout-source id L\nafter 2\ninput-source id X\nafter 6\ninput-source unnamed\n', 1, null, 8],
    ['a layout source that goes and comes back',
      us + 'after 3\nlayout-source absent\nafter 7\nlayout-source id com.apple.keylayout.US\n', 1, null, 8],
    ['a keyboard source that goes and comes back',
      us + 'after 2\ninput-source absent\nafter 6\ninput-source id com.apple.keylayout.US\n', 1, null, 8],
    // Identifiers are compared as whole texts: a difference after a U+0000 is a change.
    ['identifiers that differ only after a U+0000, in both attempts',
      'input-source id "x\\u0000A"\nlayout-source id L\nafter 2\ninput-source id "x\\u0000B"\n' +
      'after 6\ninput-source id "x\\u0000A"\n', 1, null, 8],
    ['layout identifiers that differ only after a U+0000, in both attempts',
      'input-source id I\nlayout-source id "x\\u0000A"\nafter 2\nlayout-source id "x\\u0000B"\n' +
      'after 6\nlayout-source id "x\\u0000A"\n', 1, null, 8],
    ['an identifier that differs after a U+0000, in the first attempt only',
      'input-source id "x\\u0000A"\nlayout-source id L\nafter 2\ninput-source id "x\\u0000B"\n',
      0, 'x\u0000B', 8],
  ];
  for (const [name, description, status, printedId, copyCalls] of cases) {
    await t.test(name, async (t) => {
      // The keys come first, so that every state starts from them.
      const r = await runProgram(t, keys + '\n' + description);
      assertCleanRun(r);
      assert.equal(r.code, status);
      assert.equal(r.report.copyCalls, copyCalls);
      if (status === 1) {
        assert.equal(r.stdout.length, 0);
      } else {
        assert.equal(r.snapshot.inputSourceId, printedId);
        assert.deepEqual(r.snapshot.keyCharacters, expectedKeys(usKeys));
      }
    });
  }
});

// A description's later states may bring their own keys and keyboard type, as
// a switch to another layout (or another keyboard) does. The printed keys must
// be those of the layout source whose identifiers are printed, translated with
// the keyboard type read at the time; compat's layout data answers only for
// its own keyboard type.
test('keys and keyboard types that change with the readings', async (t) => {
  const us = sources('com.apple.keylayout.US') + keyLines(usKeys) + '\n';
  const germanKeys = usWith({
    KeyZ: ['y', 'Y'], KeyY: ['z', 'Z'], Minus: ['ß', '?'], Semicolon: ['ö', 'Ö'],
    Quote: ['ä', 'Ä'], BracketLeft: ['ü', 'Ü'], Equal: ['´', '`'], IntlBackslash: ['^', '°'],
  });
  const german = sources('com.apple.keylayout.German') + keyLines(germanKeys) + '\n';
  const cases = [
    ['a switch to another layout on another keyboard type, in the first attempt',
      us + 'after 2\nkeyboard-type 41\n' + german, 'com.apple.keylayout.German', germanKeys, 8],
    ['a switch to another layout, in the first attempt', us + 'after 2\n' + german,
      'com.apple.keylayout.German', germanKeys, 8],
    ['a new keyboard type from the second attempt on, with the same keys',
      us + 'after 2\n' + sources('com.example.B') + 'keyboard-type 41\n', 'com.example.B', usKeys, 8],
    // The identifiers stay, so the first attempt is stable: its keys come from
    // the layout source taken at its start, not from the one taken at its end.
    ['keys that change while the identifiers stay, in the first attempt',
      us + 'after 2\n' + keyLines(germanKeys) + '\n', 'com.apple.keylayout.US', usKeys, 4],
    ['a switch after the first attempt', us + 'after 4\nkeyboard-type 42\n' + german,
      'com.apple.keylayout.US', usKeys, 4],
  ];
  for (const [name, description, printedId, keys, copyCalls] of cases) {
    await t.test(name, async (t) => {
      const r = await runProgram(t, description);
      assertCleanRun(r);
      assert.equal(r.code, 0);
      assert.deepEqual(r.snapshot,
        { inputSourceId: printedId, layoutSourceId: printedId, keyCharacters: expectedKeys(keys) });
      assert.equal(r.report.copyCalls, copyCalls);
      assert.equal(r.report.translations, copyCalls / 4 * 102);
    });
  }
});

// A snapshot was read, but its line cannot be written (no room on /dev/full):
// status 1, nothing on standard error, every reference released.
test('a line that cannot be written ends with status 1', async (t) => {
  const full = openSync('/dev/full', 'w');
  t.after(() => closeSync(full));
  const r = await runProgram(t, null, { stdout: full });
  assertCleanRun(r);
  assert.equal(r.code, 1);
  assert.ok(r.report.translations > 0, 'a snapshot was read before the write');
});

test('arguments and standard input change nothing', async (t) => {
  const plain = await runProgram(t, null);
  const busy = await runProgram(t, null, { args: ['--help', '-v', 'KeyA'], input: 'layout please\n'.repeat(1000) });
  assertCleanRun(busy);
  assert.equal(busy.code, 0);
  assert.equal(busy.text, plain.text);
});

// The program reads nothing that belongs to a user; another user (and one
// that is not root) gets the same line.
test('a run as another user prints the same snapshot', { skip: !isRoot && notRootReason }, async (t) => {
  const description = sources('com.example/ü') + keyLines(usWith({ KeyA: ['ä', 'Ä'] })) + '\n';
  const mine = await runProgram(t, description);
  const copies = copyForAnyone([program]);
  t.after(copies.cleanup);
  const layout = path.join(path.dirname(copies.paths[0]), 'layout.txt');
  writeFileSync(layout, description);
  chmodSync(layout, 0o644);
  const env = { ...process.env, TESK_COMPAT_KEYBOARD_LAYOUT: layout };
  delete env.TESK_COMPAT_KEYBOARD_REPORT;
  const theirs = await new Promise((resolve, reject) => {
    const child = spawn(copies.paths[0], [], { env, ...nobody, cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] });
    t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
    const out = [], err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (code, signal) =>
      resolve({ code, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString() }));
  });
  assert.deepEqual(theirs, { code: 0, signal: null, stdout: mine.text, stderr: '' });
  assert.equal(mine.snapshot.keyCharacters.KeyA.unmodified, 'ä');
});

test('a description that compat cannot parse is reported by compat, not taken as a layout', async (t) => {
  const { dir, cleanup } = tempDir('keyboard');
  t.after(cleanup);
  const file = path.join(dir, 'layout.txt');
  writeFileSync(file, 'input-source id X\nkey 0 "a\n');
  const r = await run(program, [], { env: { ...process.env, TESK_COMPAT_KEYBOARD_LAYOUT: file } });
  assert.equal(r.code, 78);
  assert.equal(r.stdout.length, 0);
  assert.match(r.stderr.toString(), /line 2: unterminated quoted text/);
});
