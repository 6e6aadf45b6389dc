// The kept figures of a bench run (bench/record.cjs): every measure with its
// peer, floor, ratios read as ours / the other, and a closing line that names
// each goal missed. Written figures here; no time is measured.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { sourceDir, tempDir } from '../../tests/support/harness.mjs';

const { record, summarise } = createRequire(import.meta.url)(path.join(sourceDir, 'bench', 'record.cjs'));

const measures = [
  { bench: 'b', measure: 'met', unit: 'ms', ours: 1, floor: { name: 'f', value: 1 },
    peer: { name: 'p', value: 4 }, goal: { of: 'floor', atMost: 1.1 } },
  { bench: 'b', measure: 'missed', unit: 'ms', ours: 3, floor: { name: 'f', value: 2 },
    goal: { of: 'floor', atMost: 1.2 } },
  { bench: 'b', measure: 'pairwise', unit: 'ms', ours: 2, peer: { name: 'p', value: 4, ratio: 0.6 },
    goal: { of: 'peer', atMost: 0.5 } },
  { bench: 'b', measure: 'no goal', unit: 'ns', ours: 5, peer: { name: 'p', value: 10 } },
];

test('a run keeps every measure and its closing line names each goal missed', (t) => {
  const { dir, cleanup } = tempDir('bench');
  t.after(cleanup);
  const records = path.join(dir, 'run.jsonl');
  const out = path.join(dir, 'run.json');
  process.env.TESK_BENCH_RECORDS = records;
  t.after(() => { delete process.env.TESK_BENCH_RECORDS; });
  measures.forEach(record);
  const line = summarise(records, out);
  assert.equal(line, `bench: 4 measures, 3 goals, 2 missed: b: missed / f = 1.50 (goal <= 1.2); ` +
    `b: pairwise / p = 0.600 (goal <= 0.5) (${out})`);
  const kept = JSON.parse(readFileSync(out, 'utf8')).measures;
  assert.deepEqual(kept.map((m) => [m.measure, m.ratio, m.goal?.met ?? null]),
    [['met', 1, true], ['missed', 1.5, false], ['pairwise', 0.6, false], ['no goal', 0.5, null]]);
  assert.deepEqual(kept[0].peer, { name: 'p', value: 4, ratio: 0.25 });
  assert.deepEqual(kept[0].floor, { name: 'f', value: 1, ratio: 1 });
});

test('a run with every goal met says so', (t) => {
  const { dir, cleanup } = tempDir('bench');
  t.after(cleanup);
  const records = path.join(dir, 'run.jsonl');
  process.env.TESK_BENCH_RECORDS = records;
  t.after(() => { delete process.env.TESK_BENCH_RECORDS; });
  record(measures[0]);
  assert.match(summarise(records, path.join(dir, 'run.json')), /^bench: 1 measures, 1 goals, every goal met /);
});
