// The watcher is the leader's child and runs as the provider's user, so the
// provider can stop it or kill it. What the application can rely on then: a
// killed watcher ends descriptor 3 without a verdict, never with
// "group-absent" while the tree lives; a stopped one writes nothing until it
// runs again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRun, assertTreeGone, cleanUp, liveMembers, processInfo, within } from './supervised.mjs';

async function started(t, options) {
  const run = startRun(options);
  t.after(async () => {
    try { process.kill(-run.leaderPid, 'SIGKILL'); } catch { /* the tree is gone */ }
    await cleanUp(run);
    await assertTreeGone(run);
  });
  await within(10000, run.start(), 'the start');
  await within(10000, run.ready(), 'the provider');
  return run;
}

async function untilState(pid, state) {
  await within(10000, (async () => {
    while (processInfo(pid)?.state !== state) await sleep(5);
  })(), `state ${state} of ${pid}`);
}

// Killed while it waits for a command: the end of descriptor 3, no verdict,
// and the tree lives on.
test('a watcher killed while it waits ends descriptor 3 without a verdict', async (t) => {
  const run = await started(t, { args: ['count-term'] });
  process.kill(run.watcherPid, 'SIGKILL');
  assert.equal(await within(10000, run.verdict(), 'the end of descriptor 3'), '');
  const leader = processInfo(run.leaderPid);
  assert.ok(leader && leader.state !== 'Z', 'the tree lives on');
});

// Killed during the grace (the provider ignores SIGTERM and says so): the end
// of descriptor 3 without a verdict. Only a machine so slow that the grace ran
// out before the kill could give "group-absent", and then only with nothing
// of the tree left.
test('a watcher killed during the grace leaves no verdict behind the live tree', async (t) => {
  const run = await started(t, { args: ['count-term'] });
  run.send('term\n');
  await within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM');
  process.kill(run.watcherPid, 'SIGKILL');
  const verdict = await within(10000, run.verdict(), 'the end of descriptor 3');
  if (verdict === 'group-absent\n') {
    assert.deepEqual(liveMembers(run), []);
  } else {
    assert.equal(verdict, '');
  }
});

// Killed while it ends a tree that goes at SIGTERM: at once after "term", or
// when the exit report shows the leader gone (the watcher is proving the tree
// gone then). Whenever the kill lands, descriptor 3 ends with nothing or with
// "group-absent", and "group-absent" only when nothing of the tree lives.
for (const moment of ['after "term"', 'at the leader\'s end']) {
  test(`a watcher killed ${moment} never leaves "group-absent" behind a live tree`, async (t) => {
    for (let i = 0; i < 10; i++) {
      const run = startRun({ grace: 3000, args: ['fork-reap', '3'] });
      try {
        await within(10000, run.start(), 'the start');
        await within(10000, run.ready(), 'the provider');
        run.send('term\n');
        if (moment !== 'after "term"') await within(10000, run.report.ended, 'the exit report');
        try { process.kill(run.watcherPid, 'SIGKILL'); } catch { /* it has ended */ }
        const verdict = await within(10000, run.verdict(), 'the end of descriptor 3');
        assert.ok(verdict === '' || verdict === 'group-absent\n', JSON.stringify(verdict));
        if (verdict === 'group-absent\n') assert.deepEqual(liveMembers(run), []);
      } finally {
        try { process.kill(-run.leaderPid, 'SIGKILL'); } catch { /* the tree is gone */ }
        await cleanUp(run);
        await assertTreeGone(run);
      }
    }
  });
}

// Stopped before "term": it writes nothing while stopped, and nothing ends the
// tree. The leader's end (by other hands here) leaves the watcher's process
// group orphaned, and the system continues the stopped members of such a
// group (SIGHUP, which the watcher ignores, then SIGCONT): the verdict comes.
test('a stopped watcher writes nothing until the leader\'s end continues it', async (t) => {
  const run = await started(t, { args: ['count-term'] });
  process.kill(run.watcherPid, 'SIGSTOP');
  await untilState(run.watcherPid, 'T');
  run.send('term\n');
  assert.equal(run.control.text, '');
  process.kill(-run.leaderPid, 'SIGKILL');
  assert.equal(await within(10000, run.report.ended, 'the exit report'), '{"code":null,"signal":9}\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.equal(run.stdout.text.split('\n').filter((l) => l === 'sigterm').length, 0);
});
