// tesk-provider-exec --process-row: the row line of live processes, "absent" for
// a free pid, zombies, and the refusal of every malformed pid text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { bin, run, testBin } from '../../tests/support/harness.mjs';

const providerExec = bin('tesk-provider-exec');

const processRow = (...args) => run(providerExec, ['--process-row', ...args]);

// A process that lives until the test ends, in its own process group.
function startSleeper(t, args = ['-c', 'exec sleep 300']) {
  const child = spawn('/bin/sh', args, { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  t.after(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} });
  return child;
}

// The fields of /proc/<pid>/stat after the command name.
function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

function parseRow(stdout) {
  const text = stdout.toString('latin1');
  assert.match(text, /^\d+ \d+ \d+ \d+ \d+\n$/);
  const [pid, ppid, pgid, seconds, micros] = text.trim().split(' ').map(Number);
  return { pid, ppid, pgid, seconds, micros };
}

test('a live process: its pid, parent, group and start time', async (t) => {
  const child = startSleeper(t);
  const first = await processRow(String(child.pid));
  assert.equal(first.code, 0);
  assert.equal(first.stderr.length, 0);
  const row = parseRow(first.stdout);
  assert.equal(row.pid, child.pid);
  assert.equal(row.ppid, process.pid);
  assert.equal(row.pgid, child.pid); // detached: a group of its own
  const [, ppid, pgrp] = procStat(child.pid);
  assert.equal(row.ppid, Number(ppid));
  assert.equal(row.pgid, Number(pgrp));
  assert.ok(row.micros >= 0 && row.micros < 1000000);
  // The start time is the kernel's: boot time plus the clock ticks (100 a
  // second) from boot to the process's start, as /proc tells them.
  const bootSeconds = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'latin1'))[1]);
  const ticks = Number(procStat(child.pid)[19]);
  assert.equal(row.seconds * 1000000 + row.micros, bootSeconds * 1000000 + ticks * 10000);

  const second = await processRow(String(child.pid));
  assert.deepEqual(second.stdout, first.stdout, 'the start time is the same in every query');
});

test('the row of the program\'s own parent agrees with ps', async () => {
  const result = await processRow(String(process.pid));
  assert.equal(result.code, 0);
  const row = parseRow(result.stdout);
  const ps = await run('ps', ['-o', 'ppid=,pgid=', '-p', String(process.pid)]);
  const [ppid, pgid] = ps.stdout.toString().trim().split(/\s+/).map(Number);
  assert.deepEqual([row.pid, row.ppid, row.pgid], [process.pid, ppid, pgid]);
});

test('a pid without a process is "absent"', async () => {
  const child = spawn('/bin/true');
  // Node reports the exit once it has reaped the child: the pid is free.
  await new Promise((resolve) => child.on('exit', resolve));
  const result = await processRow(String(child.pid));
  assert.equal(result.code, 0);
  assert.equal(result.stdout.toString('latin1'), 'absent\n');
});

test('the largest pid is accepted and answered', async () => {
  const result = await processRow('2147483647');
  assert.equal(result.code, 0);
  assert.equal(result.stdout.toString('latin1'), 'absent\n');
});

test('a zombie has a row like any other process', async (t) => {
  // The fixture's child exits and is never waited for; the fixture reports its
  // pid once the child is a zombie.
  const parent = spawn(testBin('tree_provider'), ['zombie'],
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  t.after(() => { try { process.kill(-parent.pid, 'SIGKILL'); } catch {} });
  let text = '';
  const zombiePid = await new Promise((resolve, reject) => {
    parent.stdout.on('data', (d) => {
      text += d.toString('latin1');
      const found = /^zombie (\d+)$/m.exec(text);
      if (found && text.includes('ready\n')) resolve(Number(found[1]));
    });
    parent.on('exit', () => reject(new Error(`the fixture ended: ${JSON.stringify(text)}`)));
  });
  assert.equal(procStat(zombiePid)[0], 'Z');
  const result = await processRow(String(zombiePid));
  assert.equal(result.code, 0);
  const row = parseRow(result.stdout);
  assert.equal(row.pid, zombiePid);
  assert.equal(row.ppid, parent.pid);
  assert.equal(row.pgid, parent.pid);
});

test('a malformed pid text exits 64 without output', async () => {
  const texts = ['0', '01', '-5', '+5', '2147483648', '99999999999999999999', ' 5', '5 ', '5x',
    '0x10', '', '1.0'];
  for (const text of texts) {
    const result = await processRow(text);
    assert.equal(result.code, 64, JSON.stringify(text));
    assert.equal(result.stdout.length + result.stderr.length, 0, JSON.stringify(text));
  }
});

test('any other short command line exits 64 without output', async () => {
  const commandLines = [[], ['--process-row'], ['--process-row', '1', '2'], ['--process-rows', '1'],
    ['--PROCESS-ROW', '1'], ['1', '--process-row']];
  for (const args of commandLines) {
    const result = await run(providerExec, args);
    assert.equal(result.code, 64, JSON.stringify(args));
    assert.equal(result.stdout.length + result.stderr.length, 0, JSON.stringify(args));
  }
});

test('a row or "absent" that cannot be written exits 71', async () => {
  for (const pid of [String(process.pid), '2147483647']) {
    for (const redirect of ['>/dev/full', '>&-']) {
      const result = await run('/bin/sh', ['-c', `exec "$0" --process-row "$1" ${redirect}`,
        providerExec, pid]);
      assert.equal(result.code, 71, `${pid} ${redirect}`);
      assert.equal(result.stderr.length, 0);
    }
  }
});
