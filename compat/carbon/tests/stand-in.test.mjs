// Black-box tests of compat's input-source stand-in through a small client:
// the exit report counts references, misuse ends the process as it would on
// the system, and identifiers come back as served.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { run, tempDir, testBin } from '../../../tests/support/harness.mjs';

async function runClient(t, use, description = 'input-source id com.example.ü\nlayout-source id L\n') {
  const { dir, cleanup } = tempDir('carbon');
  t.after(cleanup);
  const layout = path.join(dir, 'layout.txt');
  const reportFile = path.join(dir, 'report.json');
  writeFileSync(layout, description);
  const env = { ...process.env, TESK_COMPAT_KEYBOARD_LAYOUT: layout, TESK_COMPAT_KEYBOARD_REPORT: reportFile };
  const r = await run(testBin('compat-carbon-client'), [use], { env });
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

test('releasing what the caller does not own ends the process', async (t) => {
  for (const [use, message] of [
    ['release-twice', /does not own/],
    ['release-property', /does not own/],
    ['release-null', /NULL/],
  ]) {
    const r = await runClient(t, use);
    assert.equal(r.signal, 'SIGABRT', use);
    assert.match(r.stderr.toString(), message);
  }
});

test('identifiers come back as UTF-8, with their UTF-16 length, and only when they fit', async (t) => {
  const r = await runClient(t, 'identifier', 'input-source id "com.example.\\u00fc\\ud83d\\ude00"\n');
  assert.equal(r.code, 0);
  assert.equal(r.stdout.toString('utf8'), 'com.example.ü😀 15\n');
});
