// A supervised run from start to end as the desktop application drives it: the
// pid line, the gate, the provider's streams, the exit report and the verdict.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, readlinkSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { tempDir } from '../../tests/support/harness.mjs';
import {
  startRun, assertTreeGone, cleanUp, processInfo, within,
} from './supervised.mjs';

const pidLinePattern = /^\{"leaderPid":(\d+),"watcherPid":(\d+)\}\n$/;

function supervised(t, options) {
  const run = startRun(options);
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  return run;
}

// Descriptors 0 to 7, the ones the application hands over; anything above them
// was inherited from this test's own environment.
function descriptors(pid) {
  const table = {};
  for (const fd of readdirSync(`/proc/${pid}/fd`).filter((fd) => Number(fd) <= 7)) {
    try { table[fd] = readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { /* closed meanwhile */ }
  }
  return table;
}

function cwdOf(pid) {
  try { return readlinkSync(`/proc/${pid}/cwd`); } catch { return undefined; }
}

// Polls `check` until it holds; fails after `ms`.
async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`${what} did not happen within ${ms} ms`);
    await sleep(10);
  }
}

test('a good start: pid line, gate, end of file on 5, streams, exit code, verdict', async (t) => {
  const run = supervised(t, { args: ['echo-input', '3'] });
  const { launchText } = await within(10000, run.start(), 'the start');
  assert.match(launchText, pidLinePattern);
  run.input('input from descriptor 7\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":3,"signal":null}\n');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  await run.stdout.ended;
  assert.equal(run.stdout.text, 'stdout line\ninput from descriptor 7\n');
  assert.equal(run.stderr.text, 'stderr line\n');
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

test('a provider ended by a signal is reported with that signal', async (t) => {
  const run = supervised(t, { args: ['raise', '9'] });
  await within(10000, run.start(), 'the start');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":null,"signal":9}\n');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  run.closeControl();
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

test('processes, sessions and descriptors of a running tree', async (t) => {
  const run = supervised(t, { args: ['wait'] });
  await within(10000, run.start(), 'the start');
  await within(10000, run.ready(), 'the provider');
  const leader = processInfo(run.leaderPid);
  const watcher = processInfo(run.watcherPid);
  // The leader leads a new session and group; the watcher leads its own group
  // inside that session and stays the leader's child.
  assert.equal(leader.sid, run.leaderPid);
  assert.equal(leader.pgid, run.leaderPid);
  assert.equal(leader.ppid, run.child.pid);
  assert.equal(watcher.sid, run.leaderPid);
  assert.equal(watcher.pgid, run.watcherPid);
  assert.equal(watcher.ppid, run.leaderPid);

  // The supervisor settles its descriptors after the fork, while the leader
  // goes on; leaving the caller's working directory is its last step before
  // it waits for the leader.
  await until('the supervisor\'s set-up', () => cwdOf(run.child.pid) === '/');
  const supervisorFds = descriptors(run.child.pid);
  assert.deepEqual(Object.keys(supervisorFds).sort(), ['0', '1', '2', '6']);
  for (const fd of ['0', '1', '2']) assert.equal(supervisorFds[fd], '/dev/null');

  // Beside them the watcher holds its queue for the leader's end: through
  // compat an epoll descriptor and the pidfd in it (a kqueue alone on a Mac).
  const watcherFds = descriptors(run.watcherPid);
  assert.deepEqual(Object.keys(watcherFds).sort(), ['0', '1', '2', '3', '4', '5']);
  for (const fd of ['0', '1', '2']) assert.equal(watcherFds[fd], '/dev/null');
  assert.deepEqual([watcherFds['4'], watcherFds['5']], ['anon_inode:[eventpoll]', 'anon_inode:[pidfd]']);

  // The command has the application's descriptor 7 as its standard input, its
  // standard output and error unchanged, and nothing of 3 to 7.
  const commandFds = descriptors(run.leaderPid);
  assert.deepEqual(Object.keys(commandFds).sort(), ['0', '1', '2']);
  assert.match(commandFds['0'], /^socket:/);
  assert.notEqual(commandFds['0'], commandFds['1']);
  assert.equal(readlinkSync(`/proc/${run.leaderPid}/cwd`), process.cwd());
  assert.equal(readlinkSync(`/proc/${run.child.pid}/cwd`), '/');
  assert.equal(readlinkSync(`/proc/${run.watcherPid}/cwd`), '/');

  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.equal(await run.report.ended, '{"code":null,"signal":15}\n');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
});

// The exit report cannot be written (descriptor 6 is /dev/full): the
// supervisor ends with 74 once the provider has ended.
test('an exit report that cannot be written: status 74', async (t) => {
  const full = openSync('/dev/full', 'w');
  t.after(() => closeSync(full));
  const run = supervised(t, { args: ['echo-input', '0'], exitReport: full });
  await within(10000, run.start(), 'the start');
  run.input('');
  assert.deepEqual(await within(10000, run.exited, 'the supervisor\'s end'), { code: 74, signal: null });
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

test('the tree tag: 32 lowercase hexadecimal digits that replace the caller\'s value', async (t) => {
  const tags = [];
  for (let i = 0; i < 2; i++) {
    const run = supervised(t, {
      args: ['print-tag'], env: { ...process.env, TESK_PROVIDER_TREE: 'from-the-caller' },
    });
    await within(10000, run.start(), 'the start');
    await run.stdout.ended;
    tags.push(run.stdout.text.trim());
    assert.equal(await run.report.ended, '{"code":0,"signal":null}\n');
    run.send('term\n');
    assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  }
  for (const tag of tags) assert.match(tag, /^[0-9a-f]{32}$/);
  assert.notEqual(tags[0], tags[1]);
});

// Commands that the exec refuses: the errno line carries execvp's errno.
const refused = [
  { name: 'a name found nowhere on PATH', command: () => 'tesk-no-such-command-anywhere', errno: 2 },
  { name: 'a file without execute permission', errno: 13, command: (dir) => {
    const file = path.join(dir, 'not-executable');
    writeFileSync(file, '#!/bin/sh\n', { mode: 0o644 });
    return file;
  } },
];
for (const { name, command, errno } of refused) {
  test(`${name}: errno line ${errno}, code 127, watcher gone`, async (t) => {
    const { dir, cleanup } = tempDir('exec');
    t.after(cleanup);
    const run = supervised(t, { command: command(dir) });
    const { launchText } = await within(10000, run.start(), 'the start');
    const [pidLine, errnoLine, rest] = launchText.split('\n');
    assert.match(`${pidLine}\n`, pidLinePattern);
    assert.equal(errnoLine, `{"errno":${errno}}`);
    assert.equal(rest, '');
    assert.equal(await run.report.ended, '{"code":127,"signal":null}\n');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    // The leader killed the watcher before it ended: descriptor 3 reaches end
    // of file without a verdict.
    assert.equal(await within(10000, run.verdict(), 'the end of descriptor 3'), '');
  });
}
