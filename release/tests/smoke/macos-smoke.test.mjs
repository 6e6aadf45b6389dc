// The check that the CI workflow runs on the Mac runners (release/macos-smoke.mjs),
// run here against the host build, so that a change of a tool's answers or of
// the script itself is seen before a Mac sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { buildDir, sourceDir, run } from '../../../tests/support/harness.mjs';

const script = path.join(sourceDir, 'release', 'macos-smoke.mjs');

for (const what of ['tools', 'addons']) {
  test(`the ${what} answer as the workflow expects`, async () => {
    const r = await run(process.execPath, [script, what, path.join(buildDir, 'bin')]);
    const lines = r.stdout.toString().trim().split('\n');
    assert.equal(r.code, 0, `${r.stdout}${r.stderr}`);
    assert.equal(lines.length, what === 'tools' ? 6 : 2, r.stdout.toString());
    assert.ok(lines.every((l) => l.startsWith('ok ')), r.stdout.toString());
  });
}
