// The CI workflow cannot run here; it is validated against the workflow schema
// (action-validator, installed by scripts/install-deps from the npm registry),
// and its jobs are checked to run on the runners that each target needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sourceDir, tempDir, run } from '../../tests/support/harness.mjs';

const workflow = path.join(sourceDir, '.github', 'workflows', 'ci.yml');
const validator = path.join(sourceDir, 'release', 'ci-validator', 'node_modules', '.bin', 'action-validator');

async function validate(file) {
  assert.ok(existsSync(validator), `${validator} is missing: scripts/install-deps installs it`);
  return run(validator, [file]);
}

test('the workflow is valid', async () => {
  const r = await validate(workflow);
  assert.equal(r.code, 0, `${r.stdout}${r.stderr}`);
});

test('the validator refuses a workflow with a misspelt job key', async (t) => {
  const { dir, cleanup } = tempDir('workflow');
  t.after(cleanup);
  const broken = path.join(dir, 'ci.yml');
  writeFileSync(broken, readFileSync(workflow, 'utf8').replace('    runs-on: windows-11-arm', '    runs_on: windows-11-arm'));
  const r = await validate(broken);
  assert.notEqual(r.code, 0, 'a job without runs-on passed');
});

// Each job's runner, as the CI notes list them: the Intel image for the x86-64
// tools, Apple silicon for the arm64 addons, the arm64 Windows image for the
// ARM64 tool.
test('each job runs where its deliverables run', () => {
  const text = readFileSync(workflow, 'utf8');
  const runners = Object.fromEntries([...text.matchAll(/^  ([a-z0-9-]+):\n(?:    .*\n)*?    runs-on: (\S+)$/gm)]
    .map((m) => [m[1], m[2]]));
  assert.deepEqual(runners, {
    linux: 'ubuntu-24.04', 'macos-tools': 'macos-15-intel', 'macos-addons': 'macos-15',
    'windows-x64': 'windows-latest', 'windows-arm64': 'windows-11-arm',
  });
  for (const step of ['make test', 'xcodebuild -version', 'release/macos-smoke.mjs tools',
    'release/macos-smoke.mjs addons', 'ctest --test-dir build/windows ', 'ctest --test-dir build/windows-arm64 ']) {
    assert.ok(text.includes(step), `no step runs ${step}`);
  }
});
