// Every benchmark of bench/ runs once at its tiniest size through scripts/bench,
// as `make bench` runs them, and records at least one measure: a change to
// what a bench uses (a test helper, a program's options) cannot break it
// unseen. Only that the scripts run and record is checked, never their figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const source = process.env.TESK_SOURCE_DIR;
const benchDir = path.join(source, 'bench');

// The scripts that scripts/bench runs: the executable files of bench/.
function benchScripts() {
  return readdirSync(benchDir).filter((name) => {
    const file = path.join(benchDir, name);
    if (!statSync(file).isFile()) return false;
    try { accessSync(file, constants.X_OK); return true; } catch { return false; }
  }).sort();
}

test('every bench script runs at its tiniest size and records its measures', (t) => {
  const out = mkdtempSync(path.join(tmpdir(), 'tesk-bench-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));
  // The Wine session is the test run's, which its Windows tests use meanwhile.
  const env = { ...process.env, TESK_BENCH_TINY: '1', TESK_BENCH_REPEATS: '1', TESK_BENCH_OUT: out,
    TESK_WINE_SESSION: 'kept' };
  // The scripts find the checkout's builds themselves, as `make bench` has them.
  for (const name of ['TESK_BUILD_DIR', 'TESK_BENCH_BUILD', 'TESK_ROOT']) delete env[name];
  const run = spawnSync(path.join(source, 'scripts', 'bench'), [], { env, encoding: 'utf8', maxBuffer: 64 << 20 });
  const said = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.status, 0, said);
  const closing = run.stdout.trim().split('\n').at(-1);
  assert.match(closing, /^bench: \d+ measures, \d+ goals, (every goal met|\d+ missed: )/, said);
  const [summary] = readdirSync(out).filter((name) => name.endsWith('.json'));
  assert.ok(summary, `no summary in ${out}: ${said}`);
  const { measures } = JSON.parse(readFileSync(path.join(out, summary), 'utf8'));
  for (const name of benchScripts()) {
    const recorded = measures.filter((m) => m.bench === name);
    assert.ok(recorded.length > 0, `${name} recorded nothing:\n${said}`);
    for (const m of recorded) assert.ok(Number.isFinite(m.ours), `${name}: ${m.measure} has no figure`);
  }
});
