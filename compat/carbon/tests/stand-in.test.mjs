// Black-box tests of compat's input-source stand-in through a small client:
// the exit report counts references, misuse ends the process as it would on
// the system, each state serves its own layout, and identifiers come back as
// served.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { run, tempDir, testBin } from '../../../tests/support/harness.mjs';

async function runClient(t, use, description = 'input-source id com.example.ü\nlayout-source id L\n', args = []) {
  const { dir, cleanup } = tempDir('carbon');
  t.after(cleanup);
  const layout = path.join(dir, 'layout.txt');
  const reportFile = path.join(dir, 'report.json');
  writeFileSync(layout, description);
  const env = { ...process.env, TESK_COMPAT_KEYBOARD_LAYOUT: layout, TESK_COMPAT_KEYBOARD_REPORT: reportFile };
  const r = await run(testBin('compat-carbon-client'), [use, ...args], { env });
  const report = existsSync(reportFile) ? JSON.parse(readFileSync(reportFile, 'utf8')) : null;
  return { ...r, report };
}

test('the exit report counts copied and released references', async (t) => {
  const cases = [
    ['clean', 'input-source id A\nlayout-source id B\n', { copied: 2, released: 2, live: 0 }],
    ['keep-one', 'input-source id A\nlayout-source id B\n', { copied: 2, released: 1, live: 1 }],
    ['clean', 'input-source absent\nlayout-source unnamed\n', { copied: 1, released: 1, live: 0 }],
  ];
  for (const [use, description, counts] of cases) {
    const r = await runClient(t, use, description);
    assert.equal(r.code, 0, r.stderr.toString());
    assert.deepEqual(r.report,
      { copyCalls: 2, ...counts, keyboardTypeReads: 0, translations: 0 });
  }
});

test('releasing what the caller does not own, or using what it released, ends the process', async (t) => {
  for (const [use, message] of [
    ['release-twice', /does not own/],
    ['release-property', /does not own/],
    ['release-null', /NULL/],
    // The layout data belongs to its source: once the caller has released the
    // source, its data, and translations with it, are refused.
    ['translate-after-release', /UCKeyTranslate with layout data whose layout source has been released/],
    ['bytes-after-release', /CFDataGetBytePtr of layout data whose layout source has been released/],
    ['property-after-release', /TISGetInputSourceProperty of an input source the caller has released/],
    ['bytes-out-of-range', /CFStringGetBytes with a range outside the string/],
  ]) {
    const r = await runClient(t, use, 'input-source id A\nlayout-source id B\nkey 0 a A\n');
    assert.equal(r.signal, 'SIGABRT', use);
    assert.match(r.stderr.toString(), message);
  }
});

test('layout data stays usable while any reference to its source is held', async (t) => {
  const r = await runClient(t, 'translate-with-a-second-reference', 'layout-source id B\nkey 0 a A\n');
  assert.equal(r.code, 0, r.stderr.toString());
  assert.equal(r.stdout.toString(), 'a\n');
  assert.equal(r.report.live, 0);
});

test('each state of a description has its own keys and keyboard type', async (t) => {
  const description = [
    'input-source id A', 'layout-source id A', 'key 0 a A',
    'after 2', 'input-source id B', 'layout-source id B', 'keyboard-type 41', 'key 0 b B',
    'after 4', 'input-source id C', 'layout-source id C',
    'after 6', 'key 0 c ""', 'keyboard-type 0x2A',
    'after 8', 'layout-data absent',
  ].join('\n') + '\n';
  const r = await runClient(t, 'readings', description, ['5']);
  assert.equal(r.code, 0, r.stderr.toString());
  // A later state starts from the keys and the type of the one before it.
  assert.equal(r.stdout.toString(),
    'A 40 a A\nB 41 b B\nC 41 b B\nC 42 c -\nC 42 status-50 status-50\n');
  assert.deepEqual(r.report,
    { copyCalls: 10, copied: 10, released: 10, live: 0, keyboardTypeReads: 15, translations: 10 });
});

test('identifiers come back whole as UTF-8, U+0000 included, and only in whole characters', async (t) => {
  const cases = [
    // 12 ASCII units, "ü" (2 bytes), a surrogate pair (4 bytes): 15 units, 18 bytes.
    ['"com.example.\\u00fc\\ud83d\\ude00"',
      ['15', '15 18 636f6d2e6578616d706c652ec3bcf09f9880', '15 18 ', '2 2 636f',
        '13 14 636f6d2e6578616d706c652ec3bc']],
    ['"x\\u0000A"', ['3', '3 3 780041', '3 3 ', '2 2 7800', '3 3 780041']],
  ];
  for (const [id, lines] of cases) {
    const r = await runClient(t, 'identifier', `input-source id ${id}\n`);
    assert.equal(r.code, 0, r.stderr.toString());
    assert.equal(r.stdout.toString(), lines.join('\n') + '\n', id);
  }
});

// A description's memory grows with its text, not with its states: a 1 MB
// identifier kept through 2,000 states is held once (copied into every state
// it would take gigabytes).
test('states share what they do not change: memory stays in proportion to the text', async (t) => {
  const identifier = 'x'.repeat(1 << 20);
  let description = `input-source id ${identifier}\nlayout-source id ${identifier}\nkey 0 a A\n`;
  for (let i = 1; i <= 2000; i++) description += `after ${i}\n`;
  const r = await runClient(t, 'peak-memory', description);
  assert.equal(r.code, 0, r.stderr.toString());
  const peakKiB = Number(r.stdout.toString().trim());
  assert.ok(peakKiB > 0 && peakKiB < 256 * 1024, `peak ${peakKiB} kB`);
  assert.deepEqual([r.report.copied, r.report.live], [2, 0]);
});
