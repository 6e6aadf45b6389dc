// The check that the CI workflow runs on the Mac runners (release/macos-smoke.mjs),
// run here against the host build, so that a change of a tool's answers or of
// the script itself is seen before a Mac sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, sourceDir, run, tempDir } from '../../../tests/support/harness.mjs';

const script = path.join(sourceDir, 'release', 'macos-smoke.mjs');

const names = {
  tools: ['process row', 'supervised run starts', 'supervised run ends', 'socket owner', 'footprint',
    'keyboard snapshot'],
  addons: ['tesk_shipit_scheduling', 'tesk_menu_dead_key'],
};

for (const what of ['tools', 'addons']) {
  test(`the ${what} answer as the workflow expects, and the JUnit report says so`, async (t) => {
    const { dir, cleanup } = tempDir('smoke');
    t.after(cleanup);
    const junit = path.join(dir, 'smoke.xml');
    const r = await run(process.execPath, [script, what, path.join(buildDir, 'bin'), '--junit', junit]);
    const lines = r.stdout.toString().trim().split('\n');
    assert.equal(r.code, 0, `${r.stdout}${r.stderr}`);
    assert.equal(lines.length, names[what].length, r.stdout.toString());
    assert.ok(lines.every((l) => l.startsWith('ok ')), r.stdout.toString());
    if (what === 'tools') assert.match(r.stdout.toString(), /its child \d+ left the session\n/);
    const report = readFileSync(junit, 'utf8');
    assert.match(report, new RegExp(`tests="${names[what].length}" failures="0" errors="0"`));
    assert.deepEqual([...report.matchAll(/<testcase name="([^"]*)"/g)].map((m) => m[1]), names[what]);
  });
}
