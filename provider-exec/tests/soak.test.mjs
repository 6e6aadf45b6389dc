// Hundreds of supervised runs of forking providers with "term" at random moments
// (before the gate, racing the exec, or once the tree is built): every run ends
// with a verdict and an exit report, and nothing is left behind: no process or
// zombie of any tree, no descriptor of this process. The timings come from a seeded
// generator; the seed is printed, and TESK_SOAK_SEED repeats a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRun, assertTreeGone, cleanUp, liveMembers, within } from './supervised.mjs';

const runs = Number(process.env.TESK_SOAK_RUNS ?? 500);
const parallel = 6;
const seed = Number(process.env.TESK_SOAK_SEED ?? 20261220);

// mulberry32: small, fast, and the same sequence for the same seed.
function generator(state) {
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let x = Math.imul(state ^ (state >>> 15), 1 | state);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

// "term" comes either before the gate opens, racing the leader's last steps
// before the exec and the provider's forks, or at a random moment once the
// tree has been built.
// The escape catalogue: a setsid daemon, a double-fork orphan, a tagged orphan
// in a dead session, members that ignore SIGTERM inside and outside the
// provider's group, a member of another user (nobody, when the soak runs as
// root), and a member that keeps re-forking.
const shapes = [
  ['fork-reap', '3'], ['orphan'], ['daemon'], ['own-group', '2'], ['own-group', '2', 'ignore-term'],
  ['ignore-term'], ['wait'], ['escapes'], ['fork', '2', 'ignore-term'], ['refork'],
  ...(process.getuid() === 0 ? [['as-nobody']] : []),
];
// A member that re-forks every millisecond can outrun every sweep until the
// kill deadline: "group-unverifiable" is then the honest verdict for it (and
// "group-absent" is checked against what is left). Every other shape must end
// with "group-absent".
const mayBeUnverifiable = (shape) => shape[0] === 'refork';

const reportPattern = /^\{"code":(\d+|null),"signal":(\d+|null)\}\n$/;
const openDescriptors = () => readdirSync('/proc/self/fd').length;
const unverifiable = [];
const reforkUnverifiable = [];

// The timings and shape of run `index`, drawn in the order of the runs, so that
// a seed names the same runs whatever order they are executed in.
function plan(random, index) {
  const early = random() < 0.25;
  const shape = shapes[Math.floor(random() * shapes.length)];
  const grace = Math.floor(random() * 200);
  const termAfter = Math.floor(random() * 40);
  return { index, early, shape, grace, termAfter };
}

async function oneRun({ index, early, shape, grace, termAfter }) {
  const run = startRun({ grace, args: shape });
  const when = early ? 'before the gate' : `${termAfter} ms after the tree is built`;
  const what = `run ${index} (${shape.join(' ')}, grace ${grace}, term ${when})`;
  try {
    await within(60000, run.pidLine(), `${what}: the pid line`);
    if (early) run.send('term\n');
    run.gate('g\n');
    if (!early) {
      await within(60000, run.ready(), `${what}: the provider`);
      await sleep(termAfter);
      run.send('term\n');
    }
    const verdict = await within(60000, run.verdict(), `${what}: the verdict`);
    const report = await within(60000, run.report.ended, `${what}: the exit report`);
    assert.match(report, reportPattern, what);
    // An early "term" can reach the leader before its exec: it then ends by
    // SIGTERM, or with 69 when the signal came between the gate and the exec,
    // and takes the watcher with it, so descriptor 3 ends without a verdict.
    const endedBeforeExec = early && /"signal":15|"code":69/.test(report);
    if (verdict === 'group-unverifiable\n' && mayBeUnverifiable(shape)) reforkUnverifiable.push(what);
    else if (verdict === 'group-unverifiable\n') unverifiable.push(what);
    else if (!(endedBeforeExec && verdict === '')) assert.equal(verdict, 'group-absent\n', what);
    assert.deepEqual(await within(60000, run.exited, `${what}: the supervisor's end`),
      { code: 0, signal: null }, what);
    // Live members must be gone at the verdict (the watcher itself exits just
    // after writing it); zombies that pid 1 has not reaped yet, and the
    // watcher, are checked at the end of the soak.
    const live = liveMembers(run);
    if (verdict !== 'group-unverifiable\n') {
      assert.deepEqual(live, [], `${what}: processes left at the verdict`);
    }
  } finally {
    run.input('');  // a re-forking member still alive ends with its standard input
    await cleanUp(run);
  }
  return run;
}

test(`soak: ${runs} supervised runs with random term timings`, { timeout: 300000 }, async () => {
  console.log(`soak seed ${seed} (set TESK_SOAK_SEED to repeat), ${runs} runs, ${parallel} at a time`);
  const random = generator(seed);
  const plans = Array.from({ length: runs }, (_, index) => plan(random, index));
  const descriptorsBefore = openDescriptors();
  const finished = [];
  async function runAll(batch) {
    let next = 0;
    async function lane() {
      while (next < batch.length) finished.push(await oneRun(batch[next++]));
    }
    await Promise.all(Array.from({ length: parallel }, lane));
  }
  // The re-forking member leaves a zombie of this user, in no session that can
  // still be read, every millisecond or so. The sweep of any tree of this user
  // cannot tell such a zombie from a member of its own that has just ended, so
  // beside it every tree may honestly end "group-unverifiable". Its runs go
  // after the others, among themselves.
  await runAll(plans.filter((p) => !mayBeUnverifiable(p.shape)));
  await runAll(plans.filter((p) => mayBeUnverifiable(p.shape)));
  console.log(`group-unverifiable verdicts: ${unverifiable.length}${unverifiable.map((w) => `\n  ${w}`).join('')}`);
  console.log(`group-unverifiable for the re-forking member: ${reforkUnverifiable.length}`);
  assert.deepEqual(unverifiable, [], 'runs without a proof of absence');
  for (const run of finished) await assertTreeGone(run);
  // Node closes a child's pipes a little after its end; give it a moment.
  for (let i = 0; i < 100 && openDescriptors() > descriptorsBefore; i++) await sleep(20);
  assert.equal(openDescriptors(), descriptorsBefore, 'descriptors of this process left open');
});
