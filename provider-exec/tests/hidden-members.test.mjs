// Members that are easy to overlook: a process whose main thread has ended
// while another thread runs on (Linux shows it as a zombie), a tagged daemon
// whose argv[0] is empty, and tagged daemons whose arguments and environment
// pass KERN_ARGMAX. Each is ended, with nothing of the tree left; where the
// tag cannot be read at all, the verdict is group-unverifiable, never
// group-absent while the daemon lives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { isRoot, nobody, copyForAnyone } from '../../tests/support/other-user.mjs';
import {
  startRun, assertTreeGone, cleanUp, processInfo, providerExec, treeProvider, within,
} from './supervised.mjs';

// Threads of the process that have not ended (its main thread included).
function liveThreads(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).filter((tid) => {
      const state = processInfo(`${pid}/task/${tid}`)?.state;
      return state !== undefined && state !== 'Z' && state !== 'X';
    });
  } catch { return []; }
}

const users = [
  { who: 'as the caller', options: () => ({}) },
  { who: 'as nobody', skip: !isRoot && 'needs root to run as nobody', options: (t) => {
    const { paths: [supervisor, command], cleanup } = copyForAnyone([providerExec, treeProvider]);
    t.after(cleanup);
    return { supervisor, command, ...nobody, cwd: '/' };
  } },
];

const shapes = [
  { name: 'a member whose main thread ended while another thread runs',
    args: ['thread-survivor'], roles: ['survivor', 'forked'], verdict: 'group-absent\n' },
  { name: 'a tagged daemon with an empty argv[0]',
    args: ['empty-argv0'], roles: ['daemon'], verdict: 'group-absent\n' },
  { name: 'a tagged daemon with 100,000 arguments before the tag',
    args: ['huge-area', 'tag-last'], roles: ['daemon'], verdict: 'group-absent\n' },
  // The tag stands before the last 1 MiB of the area, so no reading shows it.
  { name: 'a tagged daemon with the tag before 3 MiB of other variables',
    args: ['huge-area', 'tag-first'], roles: ['daemon'], verdict: 'group-unverifiable\n' },
];

for (const { who, skip, options } of users) {
  for (const { name, args, roles, verdict } of shapes) {
    test(`${who}: ${name}: ${verdict.trim()}`, { skip }, async (t) => {
      const pids = [];
      // Registered first, so it runs before the check that nothing is left.
      t.after(() => { for (const pid of pids) { try { process.kill(pid, 'SIGKILL'); } catch {} } });
      const run = startRun({ grace: 300, args, ...options(t) });
      t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
      await within(10000, run.start(), 'the start');
      const found = await within(20000, run.ready(), 'the provider');
      for (const role of roles) pids.push(...found[role]);
      assert.equal(pids.length, roles.length);
      for (const pid of pids) assert.notDeepEqual(liveThreads(pid), [], `${pid} runs`);
      run.send('term\n');
      assert.equal(await within(15000, run.verdict(), 'the verdict'), verdict);
      const running = pids.filter((pid) => liveThreads(pid).length > 0);
      if (verdict === 'group-absent\n') {
        assert.deepEqual(running, [], 'members live on after group-absent');
      } else {
        assert.deepEqual(running, pids, 'the daemon that could not be read lives on');
      }
    });
  }
}
