// The supervisor's and the leader's failure paths, each reached by making one
// call fail (TESK_FAULT, in the fault test build) or by a real event, and each
// checked for what the application reads: the exit status, the lines on 5 and
// 6, the end of 3, and that nothing of the tree is left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { run as runProgram, testBin } from '../../../tests/support/harness.mjs';
import { startRun, assertTreeGone, cleanUp, processInfo, providerExec, within }
  from '../supervised.mjs';

const faultBuild = testBin('tesk-provider-exec-faults');
const pidLinePattern = /^\{"leaderPid":\d+,"watcherPid":\d+\}\n$/;

function supervised(t, options) {
  const run = startRun(options);
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  return run;
}

function withFault(t, fault, options = {}) {
  return supervised(t, { supervisor: faultBuild, args: ['print-tag'], ...options,
    env: { ...process.env, TESK_FAULT: fault } });
}

// Failures before the pid line: the application reads nothing on 5.
const beforeThePidLine = [
  { name: 'forking the leader fails', fault: 'fork:1:EAGAIN', status: 71, report: '' },
  { name: 'forking the watcher fails', fault: 'fork:2:EAGAIN', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the new session cannot be made', fault: 'setsid:1:EPERM', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the pid line cannot be written', fault: 'write@5:1:EIO', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the readiness pipe cannot be made', fault: 'pipe:1:EMFILE', status: 0,
    report: '{"code":71,"signal":null}\n' },
  // The watcher's set-up: only the watcher leads a group of its own and reads
  // the clock before the start is over; the supervisor's own change of folder
  // also fails, which it passes over.
  { name: 'the watcher cannot lead a group', fault: 'setpgid:1:EPERM', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot leave the working folder', fault: 'chdir:1:EACCES', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot read the clock', fault: 'clock_gettime:1:EINVAL', status: 0,
    report: '{"code":71,"signal":null}\n' },
  // The supervisor before the fork. Occurrences count the program's calls in
  // order: fcntl 1 to 8 check that descriptors 0 to 7 are open, 9 to 15 read
  // the flags of 1 to 7, 16 and 17 make 6 close-on-exec; sigaction 1 and
  // sigprocmask 1 are the supervisor's.
  { name: 'the flags of a descriptor cannot be read', fault: 'fcntl:9:EBADF', status: 71, report: '' },
  { name: 'the exit report cannot be made close-on-exec', fault: 'fcntl:16:EBADF', status: 71,
    report: '' },
  { name: 'the child action cannot be reset', fault: 'sigaction:1:EINVAL', status: 71, report: '' },
  { name: 'the stop signals cannot be blocked', fault: 'sigprocmask:1:EINVAL', status: 71,
    report: '' },
  // The leader: sigaction 2 puts SIGCHLD back, 3 and 4 read and catch SIGTERM;
  // fcntl 18 to 23 make 3, 4 and 5 close-on-exec, 24 the readiness pipe; the
  // readiness word comes on descriptor 6 (the leader closed 6 first).
  { name: 'the leader cannot read a stop signal\'s action', fault: 'sigaction:3:EINVAL', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the leader cannot catch a stop signal', fault: 'sigaction:4:EINVAL', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the control channel cannot be made close-on-exec', fault: 'fcntl:18:EBADF', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the readiness pipe cannot be made close-on-exec', fault: 'fcntl:24:EBADF', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the readiness word cannot be read', fault: 'read@6:1:EIO', status: 0,
    report: '{"code":71,"signal":null}\n' },
  // The watcher's own set-up: sigaction 10 is its first (the leader made 9),
  // and it is the first of the tree to open, dup2, make an event queue, or
  // write (the readiness word, on descriptor 8).
  { name: 'the watcher cannot ignore the stop signals', fault: 'sigaction:10:EINVAL', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot open /dev/null', fault: 'open:1:EMFILE', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot put /dev/null on 0', fault: 'dup2:1:EMFILE', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot make its event queue', fault: 'kqueue:1:EMFILE', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot watch the leader\'s end', fault: 'kevent:1:ESRCH', status: 0,
    report: '{"code":71,"signal":null}\n' },
  { name: 'the watcher cannot write its readiness', fault: 'write@8:1:EIO', status: 0,
    report: '{"code":71,"signal":null}\n' },
];

for (const { name, fault, status, report } of beforeThePidLine) {
  test(`${name}: status ${status}, nothing on 5, report ${JSON.stringify(report)}`, async (t) => {
    const run = withFault(t, fault);
    assert.equal(await within(10000, run.report.ended, 'the end of 6'), report);
    assert.equal(await within(10000, run.launch.ended, 'the end of 5'), '');
    assert.equal(await within(10000, run.verdict(), 'the end of 3'), '');
    assert.deepEqual(await run.exited, { code: status, signal: null });
    assert.equal(run.stdout.text + run.stderr.text, '');
  });
}

// Descriptors that the application left non-blocking are made blocking; when
// that fails (fcntl 10 clears the flag of descriptor 1), the supervisor exits
// 71 before anything starts. The probe prints the status on its descriptor 2.
test('a non-blocking descriptor that cannot be made blocking: status 71, nothing started', async (t) => {
  const run = withFault(t, 'fcntl:10:EBADF', { prefix: [testBin('rows_nonblocking_probe')] });
  assert.equal(await within(10000, run.report.ended, 'the end of 6'), '');
  assert.equal(await within(10000, run.launch.ended, 'the end of 5'), '');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  assert.match(run.stderr.text, /^status 71 nonblocking/);
  assert.equal(run.stdout.text, '');
});

// Failures after the pid line and the gate bytes: the pid line, then the
// leader's code; the watcher is killed with it, so 3 ends without a verdict.
const afterThePidLine = [
  { name: 'a read error at the gate', fault: 'read@4:1:EIO', code: 69 },
  { name: 'a read error on the second gate byte', fault: 'read@4:2:EIO', code: 69 },
  { name: 'the tree tag cannot be set', fault: 'setenv:1:ENOMEM', code: 71 },
  // sigprocmask 2 puts the caller's mask back after the watcher's start; 3
  // and 4 block the stop signals around the gate and put the mask back.
  { name: 'the stop signals cannot be blocked at the gate', fault: 'sigprocmask:3:EINVAL', code: 69 },
  { name: 'the mask cannot be put back after the gate', fault: 'sigprocmask:4:EINVAL', code: 69 },
];

for (const { name, fault, code } of afterThePidLine) {
  test(`${name}: the pid line, then code ${code}, the watcher killed`, async (t) => {
    const run = withFault(t, fault);
    await within(10000, run.pidLine(), 'the pid line');
    run.gate('g\n');
    assert.equal(await within(10000, run.report.ended, 'the end of 6'),
      `{"code":${code},"signal":null}\n`);
    assert.match(await run.launch.ended, pidLinePattern);
    assert.equal(await within(10000, run.verdict(), 'the end of 3'), '');
    assert.equal(run.stdout.text, '', 'the command never ran');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });
}

test('the supervisor cannot wait for the leader: 71 and no exit report', async (t) => {
  // The supervisor's first wait fails; so does the leader's first (its check
  // that the watcher runs), so the leader gives up its start too.
  const run = withFault(t, 'waitpid:1:EINVAL');
  assert.deepEqual(await within(10000, run.exited, 'the supervisor\'s end'),
    { code: 71, signal: null });
  assert.equal(await within(10000, run.report.ended, 'the end of 6'), '');
  assert.equal(await within(10000, run.verdict(), 'the end of 3'), '');
});

test('the exit report cannot be written: 74', async (t) => {
  const run = withFault(t, 'write@6:1:EIO');
  await within(10000, run.start(), 'the start');
  assert.deepEqual(await within(10000, run.exited, 'the supervisor\'s end'),
    { code: 74, signal: null });
  assert.equal(await run.report.ended, '');
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

// Waits, without a fixed sleep, until `check` holds (bounded).
async function until(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test('the watcher gone before the exec: code 69', async (t) => {
  const run = supervised(t, { args: ['print-tag'] });
  const { watcherPid } = await within(10000, run.pidLine(), 'the pid line');
  process.kill(watcherPid, 'SIGKILL');
  // The leader has not reaped it yet: it stays a zombie until the gate passes.
  await until(() => processInfo(watcherPid)?.state === 'Z', 'the watcher\'s end');
  run.gate('g\n');
  assert.equal(await within(10000, run.report.ended, 'the end of 6'),
    '{"code":69,"signal":null}\n');
  assert.match(await run.launch.ended, pidLinePattern);
  assert.equal(await within(10000, run.verdict(), 'the end of 3'), '');
  assert.equal(run.stdout.text, '', 'the command never ran');
});

// The process-directed signals pending for a pid (ShdPnd of its status).
function pendingSignals(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'latin1');
    const mask = BigInt(`0x${/^ShdPnd:\s*([0-9a-f]+)$/m.exec(status)[1]}`);
    return (signal) => (mask >> BigInt(signal - 1)) & 1n;
  } catch { return () => 0n; }
}

// The caller blocks the stop signals, so those sent at the gate stay pending;
// once the gate has passed the leader ends by the first of SIGTERM, SIGINT and
// SIGHUP that is pending, instead of becoming the command.
const pendingCases = [
  { sent: [['SIGINT', 2]], ends: 2 },
  { sent: [['SIGHUP', 1]], ends: 1 },
  { sent: [['SIGHUP', 1], ['SIGINT', 2]], ends: 2 },
  { sent: [['SIGHUP', 1], ['SIGINT', 2], ['SIGTERM', 15]], ends: 15 },
];

for (const { sent, ends } of pendingCases) {
  const names = sent.map(([name]) => name).join(', ');
  test(`${names} pending when the gate passes: the leader ends by signal ${ends}`, async (t) => {
    const block = 'use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM, SIGINT, SIGHUP))'
      + ' or die; exec @ARGV or die';
    const run = supervised(t, { prefix: ['/usr/bin/perl', '-e', block], args: ['print-tag'] });
    const { leaderPid } = await within(10000, run.pidLine(), 'the pid line');
    for (const [name, number] of sent) {
      process.kill(leaderPid, name);
      await until(() => pendingSignals(leaderPid)(number) === 1n, `${name} pending`);
    }
    run.gate('g\n');
    assert.equal(await within(10000, run.report.ended, 'the end of 6'),
      `{"code":null,"signal":${ends}}\n`);
    assert.match(await run.launch.ended, pidLinePattern);
    assert.equal(await within(10000, run.verdict(), 'the end of 3'), '');
    assert.equal(run.stdout.text, '', 'the command never ran');
  });
}

// A child that the supervisor's process had before it became the supervisor
// (the caller forked it and then ran the program) is reaped and passed over;
// the exit report is the leader's.
test('another child reaped by the supervisor is not taken for the leader', async (t) => {
  const forkFirst = '$| = 1; my $child = fork // die; if ($child == 0) { exit 7 } '
    + 'print "other $child\\n"; exec @ARGV or die';
  const run = supervised(t, { prefix: ['/usr/bin/perl', '-e', forkFirst], args: ['wait'] });
  await within(10000, run.start(), 'the start');
  const other = Number(await within(10000,
    run.stdout.line((l) => l.startsWith('other ') && l.slice(6)), 'the other child'));
  await within(10000, run.ready(), 'the provider');
  // Gone from the table: reaped by the supervisor while the leader still runs.
  await until(() => processInfo(other) === undefined, 'the other child\'s reaping');
  assert.equal(run.report.text, '');
  run.send('term\n');
  assert.equal(await within(10000, run.report.ended, 'the end of 6'),
    '{"code":null,"signal":15}\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
});

test('a --process-row pid text that starts above "9" exits 64 without output', async () => {
  for (const text of ['x1', ':1', 'a', '\u00e91']) {
    const result = await runProgram(providerExec, ['--process-row', text]);
    assert.equal(result.code, 64, JSON.stringify(text));
    assert.equal(result.stdout.length + result.stderr.length, 0, JSON.stringify(text));
  }
});
