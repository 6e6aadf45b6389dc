// Trees whose members left the provider's process group or session, or were
// re-parented to pid 1, or refuse SIGTERM, or cannot be signalled at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, chownSync, copyFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { copyForAnyone } from '../../tests/support/other-user.mjs';
import {
  startRun, assertTreeGone, cleanUp, followExit, processInfo, providerExec, treeProvider, within,
} from './supervised.mjs';

async function started(t, options) {
  const run = startRun(options);
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  await within(10000, run.start(), 'the start');
  const roles = await within(10000, run.ready(), 'the provider');
  return { run, roles };
}

const escapes = [
  { name: 'a daemon started by a child that called setsid', args: ['daemon'], role: 'daemon',
    differs: (info, run) => info.sid !== run.leaderPid },
  { name: 'a grandchild in its own group re-parented to pid 1', args: ['orphan'], role: 'orphan',
    differs: (info, run) => info.ppid === 1 && info.pgid !== run.leaderPid },
  { name: 'children that lead their own groups', args: ['own-group', '3'], role: 'child',
    differs: (info, run) => info.pgid !== run.leaderPid },
];

for (const { name, args, role, differs } of escapes) {
  test(`"term" ends ${name}; the verdict is group-absent`, async (t) => {
    const { run, roles } = await started(t, { args });
    assert.ok(roles[role]?.length > 0);
    for (const pid of roles[role]) {
      const info = processInfo(pid);
      assert.ok(info && differs(info, run), JSON.stringify(info));
    }
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
    assert.equal(await run.report.ended, '{"code":null,"signal":15}\n');
    for (const pid of roles[role]) {
      const info = processInfo(pid);
      assert.ok(!info || info.state === 'Z', `${pid} still runs`);
    }
  });
}

// The provider itself in its group, with children in its group, or children
// outside it. Children killed with the provider become orphans whose zombies
// pid 1 reaps; the group is empty once they are reaped.
for (const [where, args, report] of [
  ['in the provider\'s group', ['ignore-term'], '{"code":null,"signal":9}\n'],
  ['with children in the provider\'s group', ['fork', '2', 'ignore-term'], '{"code":null,"signal":9}\n'],
  ['outside the provider\'s group', ['own-group', '2', 'ignore-term'], '{"code":null,"signal":9}\n'],
]) {
  test(`members that ignore SIGTERM ${where} get SIGKILL after the grace`, async (t) => {
    const { run } = await started(t, { grace: 300, args });
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
    assert.equal(await run.report.ended, report);
  });
}

test('a provider that reaps its children on SIGTERM: group-absent, code 0', async (t) => {
  const { run, roles } = await started(t, { args: ['fork-reap', '3'] });
  assert.equal(roles.child.length, 3);
  run.send('term\n');
  assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.equal(await run.report.ended, '{"code":0,"signal":null}\n');
});

// A member that the watcher cannot signal: the supervisor runs as the user
// nobody and the provider's child holds user id 0 (a set-user-id copy of the
// provider program). The watcher keeps counting it, so 1.5 s after the group
// SIGKILL the verdict is group-unverifiable. The "reap" line arrives in that
// last state (grace 0: "term" enters it) and changes nothing. Nothing is
// written after it: a write to a watcher that has just exited would fail, and
// Node would then drop the verdict still unread on the channel.
test('a member that cannot be signalled: group-unverifiable after the kill deadline', {
  skip: process.getuid() !== 0 && 'needs root to make a member of another user',
}, async (t) => {
  // Copies that the user nobody can reach wherever the checkout sits.
  const { paths: [supervisor, provider], cleanup } = copyForAnyone([providerExec, treeProvider]);
  t.after(cleanup);
  const holder = path.join(path.dirname(provider), 'tree_provider_root');
  copyFileSync(treeProvider, holder);
  chownSync(holder, 0, 0);
  chmodSync(holder, 0o4755);
  let foreign;
  t.after(() => { if (foreign) { try { process.kill(foreign, 'SIGKILL'); } catch {} } });

  const { run, roles } = await started(t, {
    supervisor, command: provider, grace: 0, args: ['foreign', holder],
    uid: 65534, gid: 65534, cwd: '/',
  });
  [foreign] = roles.foreign;
  const watcherEnd = await followExit(run.watcherPid);
  run.send('term\nreap\n');
  assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-unverifiable\n');
  assert.equal(await within(10000, watcherEnd.ended, 'the watcher\'s end'), 'exit 71');
  // Grace 0: SIGTERM and SIGKILL follow each other; the provider ends by either.
  assert.match(await run.report.ended, /^\{"code":null,"signal":(15|9)\}\n$/);
  assert.notEqual(processInfo(foreign), undefined, 'the member of another user lives on');
  process.kill(foreign, 'SIGKILL');
});

// What no evidence of the sweep can catch (provider-exec/README.md): a
// classic daemon (setsid, double fork, an empty environment) and a child that
// became another user and was orphaned are not tree members; the verdict is
// group-absent while they live on.
for (const { name, args, skip } of [
  { name: 'a classic daemon', args: ['classic-daemon'] },
  { name: 'an orphan that became another user', args: ['nobody-orphan'],
    skip: process.getuid() !== 0 && 'needs root to become another user' },
]) {
  test(`${name} is no member: group-absent while it lives on`, { skip }, async (t) => {
    const { run, roles } = await started(t, { args });
    const [escaped] = roles.daemon ?? roles.orphan;
    t.after(() => { try { process.kill(escaped, 'SIGKILL'); } catch {} });
    // Parentless, as the sweep finds it.
    for (let i = 0; i < 1000 && processInfo(escaped)?.ppid !== 1; i++) await sleep(10);
    assert.equal(processInfo(escaped)?.ppid, 1);
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
    const info = processInfo(escaped);
    assert.ok(info && info.state !== 'Z', `${escaped} lives on`);
    process.kill(escaped, 'SIGKILL');
  });
}
