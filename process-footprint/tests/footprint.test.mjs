// tesk-process-footprint as the desktop application runs it, and its test
// build with compat's controls for what the live system will not show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { bin, testBin } from '../../tests/support/harness.mjs';
import { copyForAnyone, isRoot, nobody, notRootReason } from '../../tests/support/other-user.mjs';

// Runs the program; resolves with its pid, status, output and error text.
// `stdout` is where its output goes (a pipe read by the test unless given);
// with `readerGone` the test closes its end of that pipe at once.
// The test's cleanup stops it, should it not have ended.
function sample(t, program, { controls, uid, gid, stdout = 'pipe', readerGone = false } = {}) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env };
    if (controls !== undefined) env.TESK_COMPAT_LIBPROC_CONTROLS = controls;
    const child = spawn(program, [], { env, uid, gid, cwd: '/', stdio: ['ignore', stdout, 'pipe'] });
    t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
    const out = [], err = [];
    child.stdout?.on('data', (d) => out.push(d));
    if (readerGone) child.stdout.destroy();
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (code) => resolve({
      pid: child.pid, code, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString(),
    }));
  });
}

// The lines as [pid, footprint] pairs, checking the form of every line.
function lines(stdout) {
  if (stdout === '') return [];
  assert.ok(stdout.endsWith('\n'), 'output ends with a line feed');
  return stdout.slice(0, -1).split('\n').map((line) => {
    assert.match(line, /^[1-9][0-9]* (0|[1-9][0-9]*)$/, `line "${line}"`);
    const [pid, bytes] = line.split(' ');
    return [Number(pid), BigInt(bytes)];
  });
}

test('one line per readable process, its own among them and pid 0 never', async (t) => {
  const result = await sample(t, bin('tesk-process-footprint'));
  assert.deepEqual([result.code, result.stderr], [0, '']);
  const rows = lines(result.stdout);
  const pids = rows.map(([pid]) => pid);
  assert.ok(pids.includes(result.pid), 'its own process');
  assert.ok(pids.includes(process.pid), 'this test process');
  assert.ok(!pids.includes(0));
  assert.equal(new Set(pids).size, pids.length, 'each process once');
  assert.ok(rows.find(([pid]) => pid === process.pid)[1] > 0n, 'a running Node has a footprint');
});

test('a failed listing gives empty output and status 0', async (t) => {
  const result = await sample(t, testBin('tesk-process-footprint-testing'), { controls: 'list-fails' });
  assert.deepEqual([result.code, result.stdout, result.stderr], [0, '', '']);
});

test('footprints are written in full, beyond 32 bits', async (t) => {
  for (const bytes of ['4294967296', '6000000000', '18446744073709551615']) {
    const result = await sample(t, testBin('tesk-process-footprint-testing'), { controls: `footprint=${process.pid}:${bytes}` });
    assert.equal(result.code, 0);
    assert.ok(result.stdout.split('\n').includes(`${process.pid} ${bytes}`), bytes);
    lines(result.stdout);
  }
});

// As root on a Mac, pid 0 (the kernel task) has a usage record too: the
// control makes it readable, and the program still passes it over.
test('pid 0 in the listing is passed over, and processes that end after the listing are left out', async (t) => {
  const result = await sample(t, testBin('tesk-process-footprint-testing'), { controls: `footprint=0:77,vanish=${process.pid}` });
  assert.deepEqual([result.code, result.stderr], [0, '']);
  const pids = lines(result.stdout).map(([pid]) => pid);
  assert.ok(!pids.includes(0));
  assert.ok(!pids.includes(process.pid));
  assert.ok(pids.includes(result.pid));
});

// Like macOS, a caller other than root reads the usage of its own processes only.
test('another user samples only its own processes', { skip: !isRoot && notRootReason }, async (t) => {
  const copies = copyForAnyone([bin('tesk-process-footprint')]);
  t.after(copies.cleanup);
  const result = await sample(t, copies.paths[0], nobody);
  assert.deepEqual([result.code, result.stderr], [0, '']);
  const pids = lines(result.stdout).map(([pid]) => pid);
  assert.ok(pids.includes(result.pid));
  assert.ok(!pids.includes(process.pid), 'a process of root is not readable');
  assert.ok(!pids.includes(1));
});

// The one write fails (no room on /dev/full, or a reader that has gone): the
// status stays 0 and nothing goes to standard error.
test('an output that cannot be written changes neither the status nor standard error', async (t) => {
  const full = openSync('/dev/full', 'w');
  try {
    const result = await sample(t, bin('tesk-process-footprint'), { stdout: full });
    assert.deepEqual([result.code, result.stderr], [0, ''], '/dev/full');
  } finally {
    closeSync(full);
  }
  const result = await sample(t, bin('tesk-process-footprint'), { readerGone: true });
  assert.deepEqual([result.code, result.stderr], [0, ''], 'a reader that has gone');
});
