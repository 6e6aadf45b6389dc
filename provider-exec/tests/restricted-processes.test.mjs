// Processes whose environment the system hides, and audit tokens that are
// missing or go stale, with real processes: whole supervised runs (the shipped
// program, and the same supervisor linked with compat's test controls), sweeps
// and tag scans. Runs as the user nobody too when the suite runs as root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { run, tempDir, testBin } from '../../tests/support/harness.mjs';
import { copyForAnyone, folderForAnyone, isRoot, nobody } from '../../tests/support/other-user.mjs';
import {
  startRun, assertTreeGone, cleanUp, processInfo, providerExec, treeProvider, within,
} from './supervised.mjs';

const controlledSupervisor = testBin('controlled-supervisor');
const hidingDaemon = testBin('nondumpable-daemon');

// The programs that a run as `user` executes: those of the build for this
// user, copies that any user can reach for another one (the checkout may sit
// below folders that only root can enter).
function programsFor(t, user) {
  const programs = { providerExec, controlledSupervisor, treeProvider, hidingDaemon };
  if (user.ids.uid === undefined) return programs;
  const names = Object.keys(programs);
  const { paths, cleanup } = copyForAnyone(Object.values(programs));
  t.after(cleanup);
  return Object.fromEntries(names.map((name, i) => [name, paths[i]]));
}

// The users a run is made as: this one, and nobody when this one is root.
const users = [
  { name: process.getuid() === 0 ? 'root' : 'this user', ids: {} },
  ...(isRoot ? [{ name: 'nobody', ids: nobody }] : []),
];

async function until(what, check, tries = 1000) {
  for (let i = 0; i < tries; i++) {
    const value = check();
    if (value) return value;
    await sleep(10);
  }
  throw new Error(`gave up waiting: ${what}`);
}

// A folder and an empty exit log that any user may write.
function exitLog(t) {
  const { dir, cleanup } = folderForAnyone();
  t.after(cleanup);
  chmodSync(dir, 0o777);
  const file = path.join(dir, 'exits');
  writeFileSync(file, '');
  chmodSync(file, 0o666);
  return file;
}

// The exit log line of one process: { status, requests, signals: [[pid, signal]] }.
function exitOf(file, pid) {
  for (const line of readFileSync(file, 'latin1').split('\n')) {
    const [who, status, requests, signals = ''] = line.split(' ');
    if (Number(who) !== pid) continue;
    return {
      status: Number(status), requests: Number(requests),
      signals: signals ? signals.split(',').map((s) => s.split(':').map(Number)) : [],
    };
  }
  return undefined;
}

// A supervised run, started and with its provider ready. `controls` are the
// environment words of controlled-supervisor; without them (null) the shipped
// program runs.
async function supervised(t, { user, args, grace = 1000, controls = null, log }) {
  const env = { ...process.env };
  if (controls) Object.assign(env, controls, { TESK_TEST_EXIT_LOG: log });
  const programs = programsFor(t, user);
  const run = startRun({
    args, grace, env, cwd: '/', ...user.ids,
    supervisor: programs.providerExec, command: programs.treeProvider,
    prefix: controls ? [programs.controlledSupervisor] : undefined,
  });
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  await within(10000, run.start(), 'the start');
  const roles = await within(10000, run.ready(), 'the provider');
  return { run, roles };
}

// Starts the hiding daemon as `user`; resolves with its pid once it runs under
// pid 1. It is killed when the test ends.
async function startHidingDaemon(t, user) {
  const child = spawn(programsFor(t, user).hidingDaemon, [], {
    stdio: ['ignore', 'pipe', 'ignore'], cwd: '/', env: { PATH: process.env.PATH }, ...user.ids,
  });
  let text = '';
  child.stdout.on('data', (d) => { text += d; });
  await new Promise((resolve) => child.stdout.on('close', resolve));
  const pid = Number(text.trim());
  assert.ok(pid > 0, `daemon said ${JSON.stringify(text)}`);
  t.after(() => { try { process.kill(pid, 'SIGKILL'); } catch {} });
  await until('the daemon under pid 1', () => processInfo(pid)?.ppid === 1);
  return pid;
}

// Whether `user` can read the environment of `pid` (cat as that user).
function environmentReadableBy(user, pid) {
  const result = spawnSync('cat', [`/proc/${pid}/environ`], { stdio: 'ignore', cwd: '/', ...user.ids });
  return result.status === 0;
}

const nonRootUser = isRoot ? { name: 'nobody', ids: nobody } : users[0];

for (const program of ['the shipped program', 'the controlled supervisor']) {
  test(`run as ${nonRootUser.name} with a same-user process that hides its environment: ` +
       `group-absent (${program})`, async (t) => {
    const controlled = program !== 'the shipped program';
    const log = exitLog(t);
    const { run } = await supervised(t, {
      user: nonRootUser, args: ['wait'], controls: controlled ? {} : null, log,
    });
    // Started after the leader, under pid 1, of the same user, in a session of
    // its own: the sweep must read its environment for the tree tag.
    const daemon = await startHidingDaemon(t, nonRootUser);
    assert.equal(environmentReadableBy(nonRootUser, daemon), false, 'the environment is hidden');
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
    assert.equal(await run.report.ended, '{"code":null,"signal":15}\n');
    if (controlled) {
      await until('the watcher\'s exit', () => exitOf(log, run.watcherPid));
      assert.equal(exitOf(log, run.watcherPid).status, 0);
    }
    assert.notEqual(processInfo(daemon), undefined, 'the unrelated daemon is left alone');
  });
}

// The tree of sweep-tree: escapes of every kind; "tagged" is tied to the tree
// by the tag in its environment alone.
async function startTree(t) {
  const tagHex = randomBytes(16).toString('hex');
  const { dir, cleanup } = tempDir('restricted-tree');
  const log = path.join(dir, 'log');
  writeFileSync(log, '');
  const leader = spawn(testBin('sweep-tree'), [log], {
    detached: true, stdio: 'ignore', env: { PATH: process.env.PATH, TESK_PROVIDER_TREE: tagHex },
  });
  const pids = {};
  t.after(() => {
    for (const pid of Object.values(pids)) { try { process.kill(pid, 'SIGKILL'); } catch {} }
    try { process.kill(-leader.pid, 'SIGKILL'); } catch {}
    cleanup();
  });
  const roles = ['setsid-child', 'session-orphan', 'leader-session-orphan', 'tagged', 'group-member'];
  await until('members ready', () => {
    for (const line of readFileSync(log, 'latin1').split('\n')) {
      const [role, word, pid] = line.split(' ');
      if (word === 'ready') pids[role] = Number(pid);
    }
    return roles.every((r) => pids[r]);
  });
  await until('tagged under pid 1', () => processInfo(pids.tagged)?.ppid === 1);
  return { leader: leader.pid, pids, tag: `TESK_PROVIDER_TREE=${tagHex}` };
}

async function sweepWithRestricted(leader, tag, restricted) {
  const result = await run(testBin('sweep-restricted-probe'),
    [String(leader), tag, '0', ...restricted.map(String)]);
  assert.equal(result.code, 0, result.stderr.toString());
  const [value, known = ''] = result.stdout.toString().trim().split(' ');
  return { result: Number(value), known: known ? known.split(',').map(Number) : [] };
}

test('a restricted member tied to the tree by its tag alone is not found: no tag', async (t) => {
  const { leader, pids, tag } = await startTree(t);
  const open = await sweepWithRestricted(leader, tag, []);
  assert.ok(open.known.includes(pids.tagged), 'found by its tag while its environment shows');
  const hidden = await sweepWithRestricted(leader, tag, [pids.tagged]);
  assert.ok(!hidden.known.includes(pids.tagged), 'not found once its environment is hidden');
  // No tag is a complete answer: the other escapes still count, nothing fails.
  assert.equal(hidden.result, open.result - 1);
  // Restricting a member found through its session changes nothing.
  const bySession = await sweepWithRestricted(leader, tag, [pids['leader-session-orphan']]);
  assert.deepEqual(bySession.known.sort(), open.known.sort());
});

// The tag scan of a live process into buffers smaller than its argument area:
// compat serves argc and the end of the area, as macOS does. An answer that
// fills the buffer may have lost the tag with the start of the area, so the
// scan of the carrier never says "absent" there (found or failed); a process
// with only near misses of the tag never reads as found.
test('tag scans with buffers smaller than the area: never a lost tag, never a false tag', async (t) => {
  const tagHex = randomBytes(16).toString('hex');
  const tag = `TESK_PROVIDER_TREE=${tagHex}`;
  const start = (args, env) => {
    const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1e9)', ...args],
      { stdio: 'ignore', env });
    t.after(() => child.kill('SIGKILL'));
    return child.pid;
  };
  const carrier = start(['x'], { A: '1', TESK_PROVIDER_TREE: tagHex });
  const pretender = start([`${tag}0`, tag.slice(1)], { A: '1', B: tag.slice(0, -1) });
  for (const pid of [carrier, pretender]) {
    await until(`${pid} runs node`, () => {
      try { return readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('setInterval'); } catch { return false; }
    });
  }
  // Beyond the area: argc, the path with up to 8 bytes of padding, the
  // arguments and the environment, and one byte more (a buffer that the
  // area fills exactly may have been cut).
  const areaSize = (pid) => 4 + readlinkSync(`/proc/${pid}/exe`).length + 8 + 1 +
    readFileSync(`/proc/${pid}/cmdline`).length + readFileSync(`/proc/${pid}/environ`).length;
  for (const [pid, whole] of [[carrier, 'found'], [pretender, 'absent']]) {
    const sizes = [];
    for (let size = 5; size <= areaSize(pid); size += 1) sizes.push(size);
    const result = await run(testBin('tag-scan-probe'), [String(pid), tag, ...sizes.map(String)]);
    assert.equal(result.code, 0, result.stderr.toString());
    const words = result.stdout.toString().trim().split('\n');
    assert.equal(words.length, sizes.length);
    assert.equal(words.at(-1), whole, 'the whole area');
    if (whole === 'found') assert.ok(!words.includes('absent'), 'no cut answer reads as no tag');
    if (whole === 'absent') assert.ok(!words.includes('found'), 'no near miss reads as the tag');
  }
});

// Audit tokens that no longer name their process, as after an exec: the
// SIGTERM through such a token reaches nothing (ESRCH), is not remembered as
// sent, and the next sweep sends it through a fresh token.
for (const user of users) {
  for (const execs of [0, 1]) {
    test(`as ${user.name}, ${execs ? 'a member that execs after its token' : 'a member'}: ` +
         'one SIGTERM by token, then group-absent', async (t) => {
      const log = exitLog(t);
      const { run, roles } = await supervised(t, {
        user, args: ['own-group', '1'], grace: 3000, log,
        controls: { TESK_TEST_EXEC_AFTER_TOKENS: String(execs) },
      });
      const [member] = roles.child;
      run.send('term\n');
      assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-absent\n');
      await until('the watcher\'s exit', () => exitOf(log, run.watcherPid));
      const watcher = exitOf(log, run.watcherPid);
      assert.equal(watcher.status, 0);
      assert.deepEqual(watcher.signals, [[member, 15]]);
      assert.equal(watcher.requests, 1 + execs, 'a fresh token for the second attempt');
    });
  }
}

// macOS 13.4 to 14.3 have no proc_signal_with_audittoken: the supervisor still
// ends the tree through the group signal, but cannot prove it gone.
for (const user of users) {
  test(`as ${user.name}, without signalling by token: group-unverifiable, status 71, ` +
       'nothing left', async (t) => {
    const log = exitLog(t);
    const { run, roles } = await supervised(t, {
      user, args: ['fork', '2'], log, controls: { TESK_TEST_NO_TOKEN_SIGNALLING: '1' },
    });
    assert.equal(roles.child.length, 2);
    run.send('term\n');
    assert.equal(await within(15000, run.verdict(), 'the verdict'), 'group-unverifiable\n');
    assert.equal(await run.report.ended, '{"code":null,"signal":15}\n');
    await until('the watcher\'s exit', () => exitOf(log, run.watcherPid));
    const watcher = exitOf(log, run.watcherPid);
    assert.equal(watcher.status, 71);
    assert.equal(watcher.requests, 0, 'no token is asked for');
    await assertTreeGone(run);
  });
}
