// The escape tree on a host whose pid 1 reaps orphans late: run it through
// provider-exec/tests/rate/late-reaper, on this host or under a late init. A setsid
// child, a double-forked orphan, a tagged daemon in a dead session and a
// provider that ignores SIGTERM, grace 300 ms; each run must end group-absent
// with nothing of the tree left. Also prints how long pid 1 takes to reap an
// orphan, and how long the verdict takes after "term". TESK_LATE_RUNS sets the
// number of runs (20), TESK_LATE_PARALLEL how many run side by side (1).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRun, assertTreeGone, cleanUp, liveMembers, within } from '../supervised.mjs';

const runs = Number(process.env.TESK_LATE_RUNS ?? 20);
const parallel = Number(process.env.TESK_LATE_PARALLEL ?? 1);

// An orphan that exits at once: the time from its zombie to its reaping.
async function reapDelayMs() {
  const middle = spawn('sh', ['-c', 'sleep 0.2 & echo $!'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  middle.stdout.on('data', (d) => { text += d; });
  await new Promise((resolve) => middle.on('close', resolve));
  const pid = Number(text.trim());
  const state = () => { try { return readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1][0]; } catch { return undefined; } };
  while (state() !== undefined && state() !== 'Z') await sleep(2);
  const zombieAt = performance.now();
  while (existsSync(`/proc/${pid}`)) await sleep(5);
  return performance.now() - zombieAt;
}

const delays = [];
for (let i = 0; i < 5; i++) delays.push(await reapDelayMs());
console.log(`pid 1 reaps an orphan after ${delays.map((d) => d.toFixed(0)).join(', ')} ms`);

const verdicts = {};
const waits = [];
let left = 0;
let aliveAtAbsent = 0;
async function oneRun() {
  const run = startRun({ grace: 300, args: ['escapes'] });
  try {
    await within(60000, run.start(), 'the start');
    await within(60000, run.ready(), 'the provider');
    const termAt = performance.now();
    run.send('term\n');
    const verdict = (await within(60000, run.verdict(), 'the verdict')).trim();
    waits.push(performance.now() - termAt);
    if (verdict === 'group-absent' && liveMembers(run).length > 0) aliveAtAbsent += 1;
    verdicts[verdict] = (verdicts[verdict] ?? 0) + 1;
  } finally {
    await cleanUp(run);
    try { await assertTreeGone(run); } catch { left += 1; }
  }
}
// Trees side by side see each other's orphans as zombies waiting for pid 1.
let next = 0;
async function lane() {
  while (next < runs) { next += 1; await oneRun(); }
}
await Promise.all(Array.from({ length: parallel }, lane));
console.log(`escape tree, ${runs} runs, ${parallel} at a time: ${JSON.stringify(verdicts)}, group-absent while a member lived: ${aliveAtAbsent}, runs with processes left: ${left}`);
waits.sort((a, b) => a - b);
console.log(`term to verdict: median ${waits[waits.length >> 1].toFixed(0)} ms, longest ${waits[waits.length - 1].toFixed(0)} ms`);
