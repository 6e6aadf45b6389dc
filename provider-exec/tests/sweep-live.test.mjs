// The sweep against a real process tree on this machine: members that left the
// leader's session or process group, or whose parents exited, are found and
// reached by signals through their audit tokens; the leader's group is left to
// the group signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { run, tempDir, testBin } from '../../tests/support/harness.mjs';

const escapes = ['setsid-child', 'session-orphan', 'leader-session-orphan', 'tagged'];
const roles = [...escapes, 'group-member'];

// State, parent and session of a pid from /proc; undefined when it is gone.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), pgid: Number(fields[2]), sid: Number(fields[3]) };
  } catch {
    return undefined;
  }
}

const gone = (pid) => { const s = stat(pid); return s === undefined || s.state === 'Z'; };

async function until(what, check, tries = 400) {
  for (let i = 0; i < tries; i++) {
    const value = check();
    if (value) return value;
    await sleep(10);
  }
  throw new Error(`gave up waiting: ${what}`);
}

function logLines(log) {
  return readFileSync(log, 'latin1').split('\n').filter(Boolean);
}

// Starts the tree as a leader in a new session and waits until every member is
// in place (the orphans under pid 1).
async function startTree(t, tagHex) {
  const { dir, cleanup } = tempDir('sweep-live');
  const log = path.join(dir, 'log');
  writeFileSync(log, '');
  const leader = spawn(testBin('sweep-tree'), [log], {
    detached: true, stdio: 'ignore',
    env: { PATH: process.env.PATH, TESK_PROVIDER_TREE: tagHex },
  });
  const pids = {};
  t.after(() => {
    for (const pid of Object.values(pids)) { try { process.kill(pid, 'SIGKILL'); } catch {} }
    try { process.kill(-leader.pid, 'SIGKILL'); } catch {}
    cleanup();
  });
  await until('members ready', () => {
    for (const line of logLines(log)) {
      const [role, word, pid] = line.split(' ');
      if (word === 'ready') pids[role] = Number(pid);
    }
    return roles.every((r) => pids[r]);
  });
  for (const role of ['session-orphan', 'leader-session-orphan', 'tagged']) {
    await until(`${role} under pid 1`, () => stat(pids[role])?.ppid === 1);
  }
  return { leader: leader.pid, pids, log };
}

async function probe(leader, tag, signals) {
  const result = await run(testBin('sweep-probe'), [String(leader), tag, ...signals.map(String)]);
  assert.equal(result.code, 0, result.stderr.toString());
  return result.stdout.toString().trim().split('\n').map((line) => {
    const [value, known = ''] = line.split(' ');
    return { result: Number(value), known: known ? known.split(',').map(Number).sort((a, b) => a - b) : [] };
  });
}

test('the tree has the shape the sweep must see through', async (t) => {
  const tagHex = randomBytes(16).toString('hex');
  const { leader, pids } = await startTree(t, tagHex);
  const s = (role) => stat(pids[role]);
  assert.equal(s('setsid-child').sid, pids['setsid-child']);
  assert.equal(s('session-orphan').sid, pids['setsid-child']);
  assert.equal(s('leader-session-orphan').sid, leader);
  assert.notEqual(s('leader-session-orphan').pgid, leader);
  assert.equal(s('tagged').sid, pids.tagged);
  assert.equal(s('group-member').pgid, leader);
  assert.match(readFileSync(`/proc/${pids.tagged}/environ`, 'latin1'), new RegExp(tagHex));
  assert.doesNotMatch(readFileSync(`/proc/${pids['leader-session-orphan']}/environ`, 'latin1'), /TESK_PROVIDER_TREE/);
});

test('every escape is found and signalled once with SIGTERM, then killed', async (t) => {
  const tagHex = randomBytes(16).toString('hex');
  const tag = `TESK_PROVIDER_TREE=${tagHex}`;
  const { leader, pids, log } = await startTree(t, tagHex);
  const members = roles.map((r) => pids[r]).sort((a, b) => a - b);

  // A liveness sweep, then two SIGTERM sweeps: one SIGTERM per identity, and
  // members that ignore it keep counting as alive.
  const sweeps = await probe(leader, tag, [0, 15, 15]);
  for (const sweep of sweeps) {
    assert.equal(sweep.result, escapes.length);
    assert.deepEqual(sweep.known, members);
  }
  await until('SIGTERMs logged', () => escapes.every((r) => logLines(log).includes(`${r} term`)));
  const terms = logLines(log).filter((l) => l.endsWith(' term'));
  assert.deepEqual(terms.sort(), escapes.map((r) => `${r} term`).sort());

  const [kill] = await probe(leader, tag, [9]);
  assert.equal(kill.result, escapes.length);
  for (const role of escapes) await until(`${role} killed`, () => gone(pids[role]));
  assert.ok(!gone(pids['group-member']), 'the group member is left to the group signal');

  // With the escapes gone only the leader and its group are left: nothing to reach.
  let last;
  for (let i = 0; i < 100; i++) {
    [last] = await probe(leader, tag, [9]);
    if (last.result === 0) break;
    await sleep(20);
  }
  assert.equal(last.result, 0);
});

test('another tree\'s tag ties nothing', async (t) => {
  const { leader, pids } = await startTree(t, randomBytes(16).toString('hex'));
  const [sweep] = await probe(leader, `TESK_PROVIDER_TREE=${randomBytes(16).toString('hex')}`, [0]);
  assert.equal(sweep.result, escapes.length - 1);
  assert.ok(!sweep.known.includes(pids.tagged));
});
