// Supervised runs as a user who is not root (nobody): that user reads only its
// own processes' environments and signals only its own processes, as the
// desktop application's user does. The programs run from copies that every
// user can reach. The watcher's exit status is followed with ptrace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { isRoot, nobody, notRootReason, copyForAnyone } from '../../tests/support/other-user.mjs';
import {
  startRun, assertTreeGone, cleanUp, followExit, liveMembers, providerExec, treeProvider, within,
} from './supervised.mjs';

const uidOf = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(/^Uid:\t(\d+)/m)[1]);

const skip = !isRoot && notRootReason;

function copies(t) {
  const { paths: [supervisor, provider], cleanup } = copyForAnyone([providerExec, treeProvider]);
  t.after(cleanup);
  return { supervisor, provider };
}

async function startedAsNobody(t, { supervisor, provider }, options) {
  const run = startRun({ ...options, supervisor, command: provider, ...nobody, cwd: '/' });
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  await within(10000, run.start(), 'the start');
  return run;
}

test('as nobody: a good run, its exit code and group-absent with watcher status 0', { skip }, async (t) => {
  const run = await startedAsNobody(t, copies(t), { args: ['echo-input', '3'] });
  const watcherEnd = await followExit(run.watcherPid);
  assert.equal(uidOf(run.leaderPid), nobody.uid);
  assert.equal(uidOf(run.watcherPid), nobody.uid);
  run.input('input\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'), '{"code":3,"signal":null}\n');
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.equal(await within(10000, watcherEnd.ended, 'the watcher\'s end'), 'exit 0');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
});

for (const args of [['escapes'], ['daemon'], ['orphan'], ['own-group', '3', 'ignore-term']]) {
  test(`as nobody: "${args.join(' ')}" ends whole with group-absent`, { skip }, async (t) => {
    const run = await startedAsNobody(t, copies(t), { grace: 300, args });
    await within(10000, run.ready(), 'the provider');
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
    const live = liveMembers(run);
    assert.deepEqual(live, []);
  });
}

test('as nobody: a re-forking member never gets group-absent while it lives', { skip }, async (t) => {
  const programs = copies(t);
  for (let i = 0; i < 20; i++) {
    const run = startRun({ grace: 0, args: ['refork'], supervisor: programs.supervisor,
      command: programs.provider, ...nobody, cwd: '/' });
    try {
      await within(10000, run.start(), 'the start');
      await within(10000, run.ready(), 'the provider');
      run.send('term\n');
      const verdict = await within(15000, run.verdict(), 'the verdict');
      const live = liveMembers(run);
      if (verdict === 'group-absent\n') assert.deepEqual(live, [], `run ${i}`);
      else assert.equal(verdict, 'group-unverifiable\n', `run ${i}`);
    } finally {
      run.input('');
      await cleanUp(run);
      await assertTreeGone(run);
    }
  }
});
