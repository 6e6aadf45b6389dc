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
    // The sweep at "term" reads the daemon without the tag and sends the
    // holder, a tagged member, its SIGTERM; the holder's answer makes the
    // daemon execute a program with the tag. Each prints its line once its
    // trap is set. The holder keeps the watcher sweeping until the daemon's
    // environment holds the tag (or the daemon is gone), so the verdict cannot
    // come before that exec; the daemon, once found again, ends of its SIGTERM.
    name: 'an untagged daemon that executes with the tag after a sweep read it without',
    grace: 3000,
    ...shell(String.raw`T=$TESK_PROVIDER_TREE; F=$(mktemp); ( setsid env -i T=$T F=$F /bin/sh -c ` +
      String.raw`'trap "exec env TESK_PROVIDER_TREE=$T /bin/sleep 1004" USR1; echo $$ > $F; ` +
      String.raw`echo daemon $$; while :; do sleep 0.01; done' & ); ` +
      String.raw`(exec setsid /bin/sh -c "while [ ! -s $F ]; do sleep 0.01; done; D=\$(cat $F); rm -f $F; ` +
      String.raw`trap \"kill -USR1 \$D\" TERM; echo holder \$\$; while [ -e /proc/\$D ] && ` +
      String.raw`! tr '\\0' '\\n' < /proc/\$D/environ 2>/dev/null | grep -q ^TESK_PROVIDER_TREE=; ` +
      String.raw`do sleep 0.01; done") & while :; do sleep 1; done`),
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
