// scripts/suite-view, as make test shows CTest's output when it is no terminal:
// each failed test with its output, never a passing or skipped one, the
// progress counts, CTest's summary, and the whole input kept in the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const view = join(process.env.TESK_SOURCE_DIR, 'scripts', 'suite-view');
const dots = (name) => `${name} ${'.'.repeat(60 - name.length)}`;

test('failed tests are shown with their output, the rest is counted', (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'suite-view-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const results = [
    ['host/passes', '   Passed    0.10 sec', false],
    ['host/fails', '***Failed   22.66 sec', true],
    ['host/times-out', '***Timeout 600.01 sec', true],
    ['host/is-skipped', '***Skipped   0.01 sec', false],
    ['host/crashes', '***Exception: SegFault  0.20 sec', true],
    ['host/not-run', '***Not Run   0.00 sec', true],
  ];
  const lines = ['Test project /somewhere'];
  results.forEach(([name, status], i) => {
    lines.push(`        Start ${i + 1}: ${name}`);
    lines.push(`${i + 1}/${results.length} Test #${i + 1}: ${dots(name)}${status}`);
    lines.push(`output of ${name}`);
  });
  lines.push('', '33% tests passed, 4 tests failed out of 6', '', 'Total Test time (real) =   1.00 sec');
  const input = `${lines.join('\n')}\n`;
  const log = join(folder, 'test.log');
  const shown = spawnSync(view, [log], { input, encoding: 'utf8' });
  assert.equal(shown.status, 0, shown.stderr);
  for (const [name, , fails] of results) {
    assert.equal(shown.stdout.includes(`${name}  `), fails, `${name}: its result line`);
    assert.equal(shown.stdout.includes(`output of ${name}`), fails, `${name}: its output`);
  }
  assert.match(shown.stdout, /^4\/6 tests done, 2 failed$/m);
  assert.match(shown.stdout, /^33% tests passed, 4 tests failed out of 6$/m);
  assert.equal(readFileSync(log, 'utf8'), input);
});
