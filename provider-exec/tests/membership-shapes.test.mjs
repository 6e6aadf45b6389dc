// Members that only the whole closure finds: each is tied to the tree through
// another member found by a different rule (a tagged process's session, a
// tag below an untagged parent, a tag brought in by an exec after the
// process was read without it). Each run must end with every one of them
// killed and the verdict group-absent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRun, assertTreeGone, cleanUp, processInfo, within } from './supervised.mjs';

// The pids of the provider's "<role> <pid>" lines, once every role named has
// printed its line.
async function rolesOf(run, names) {
  for (const name of names) {
    await within(10000, run.stdout.line((l) => l === name || l.startsWith(`${name} `)),
      `the ${name} line`);
  }
  const roles = {};
  for (const line of run.stdout.text.split('\n')) {
    const [role, pid] = line.split(' ');
    if (names.includes(role) && /^\d+$/.test(pid ?? '')) (roles[role] ??= []).push(Number(pid));
  }
  return roles;
}

const shell = (script) => ({ command: '/bin/sh', args: ['-c', script] });

const shapes = [
  {
    name: 'an untagged orphan sharing a dead session with a live tagged orphan',
    grace: 200,
    ...shell('trap "" TERM; setsid sh -c \'sleep 1000 & echo tagged $!; ' +
      'env -i /bin/sleep 1001 & echo untagged $!\'; while :; do sleep 1; done'),
    roles: ['tagged', 'untagged'],
  },
  {
    name: 'an untagged orphan in the session of a live tagged session leader',
    grace: 200,
    ...shell('trap "" TERM; ( setsid sh -c \'(env -i /bin/sleep 1002 & echo untagged $!); ' +
      'echo leader $$; sleep 1003\' & ); while :; do sleep 1; done'),
    roles: ['untagged', 'leader'],
  },
  {
    name: 'tagged workers below a daemon whose own environment area lost the tag',
    grace: 200,
    args: ['rewritten-tag'],
    roles: ['daemon', 'worker', 'ready'],
  },
  {
    // The daemon is read without the tag by the sweep at "term"; the leader
    // ends at the group SIGTERM, the daemon then executes a program with the
    // tag, and the process that ignores SIGTERM keeps the watcher sweeping
    // until the grace ends.
    name: 'an untagged daemon that executes with the tag once the leader has ended',
    grace: 3000,
    ...shell('T=$TESK_PROVIDER_TREE; L=$$; ( setsid env -i T=$T L=$L /bin/sh -c \'trap "" TERM; ' +
      'while kill -0 $L 2>/dev/null; do sleep 0.01; done; ' +
      'exec env TESK_PROVIDER_TREE=$T /bin/sleep 1004\' & echo daemon $! ); ' +
      '(trap "" TERM; exec setsid /bin/sleep 1005) & echo holder $!; while :; do sleep 1; done'),
    roles: ['daemon', 'holder'],
  },
];

for (const shape of shapes) {
  test(`${shape.name}: killed, and the verdict is group-absent`, async (t) => {
    const run = startRun({ grace: shape.grace, command: shape.command, args: shape.args });
    t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
    await within(10000, run.start(), 'the start');
    const roles = await rolesOf(run, shape.roles);
    const pids = Object.values(roles).flat();
    for (const pid of pids) assert.ok(processInfo(pid), `${pid} runs before "term"`);
    run.send('term\n');
    assert.equal(await within(20000, run.verdict(), 'the verdict'), 'group-absent\n');
    for (const pid of pids) {
      const info = processInfo(pid);
      assert.ok(!info || info.state === 'Z', `${pid} still runs: ${JSON.stringify(info)}`);
    }
  });
}
