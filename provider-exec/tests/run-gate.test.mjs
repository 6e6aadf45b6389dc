// The gate on descriptor 4 and the stop signals around it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { tempDir } from '../../tests/support/harness.mjs';
import { startRun, assertTreeGone, cleanUp, processInfo, within } from './supervised.mjs';

function supervised(t, options) {
  const run = startRun(options);
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  return run;
}

const gateFailures = [
  { name: 'descriptor 4 closed without a byte', send: null },
  { name: '"g" and then closed', send: 'g' },
  { name: 'a wrong first byte', send: 'x\n' },
  { name: 'a wrong second byte', send: 'gg' },
];

for (const { name, send } of gateFailures) {
  test(`gate not passed (${name}): code 69, the watcher killed`, async (t) => {
    const run = supervised(t, { args: ['print-tag'] });
    await within(10000, run.pidLine(), 'the pid line');
    if (send !== null) run.gate(send);
    run.closeGate();
    assert.equal(await within(10000, run.report.ended, 'the exit report'),
      '{"code":69,"signal":null}\n');
    assert.match(await run.launch.ended, /^\{"leaderPid":\d+,"watcherPid":\d+\}\n$/);
    assert.equal(await within(10000, run.verdict(), 'the end of descriptor 3'), '');
    assert.equal(run.stdout.text, '');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });
}

test('bytes after "g\\n" are never read: they reach nobody', async (t) => {
  const run = supervised(t, { args: ['echo-input', '0'] });
  await within(10000, run.pidLine(), 'the pid line');
  run.gate('g\nmore bytes for nobody\n');
  await run.launch.ended;
  run.input('only this\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":0,"signal":null}\n');
  await run.stdout.ended;
  assert.equal(run.stdout.text, 'stdout line\nonly this\n');
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

// Descriptor 4 replaced, before the program starts, by a file that holds the
// gate bytes (data) or by /dev/null (end of file, as after a hang-up), so that
// the event is there while the watcher starts.
for (const [name, source] of [['data', 'gate-bytes'], ['a hang-up', '/dev/null']]) {
  test(`${name} on descriptor 4 while the watcher starts: no pid line, code 71`, async (t) => {
    const { dir, cleanup } = tempDir('gate');
    t.after(cleanup);
    const file = source.startsWith('/') ? source : path.join(dir, source);
    if (file !== source) writeFileSync(file, 'g\n');
    const run = supervised(t, {
      prefix: ['/bin/sh', '-c', 'exec "$@" 4<"$TESK_TEST_GATE"', 'sh'], args: ['print-tag'],
      env: { ...process.env, TESK_TEST_GATE: file },
    });
    assert.equal(await within(10000, run.report.ended, 'the exit report'),
      '{"code":71,"signal":null}\n');
    assert.equal(await run.launch.ended, '');
    assert.equal(await run.verdict(), '');
    assert.equal(run.stdout.text, '');
  });
}

const stopSignals = [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]];

for (const [name, number] of stopSignals) {
  test(`${name} to the leader at the gate: it ends by ${name}, the watcher killed`, async (t) => {
    const run = supervised(t, { args: ['print-tag'] });
    const { leaderPid } = await within(10000, run.pidLine(), 'the pid line');
    process.kill(leaderPid, name);
    assert.equal(await within(10000, run.report.ended, 'the exit report'),
      `{"code":null,"signal":${number}}\n`);
    assert.equal(await within(10000, run.verdict(), 'the end of descriptor 3'), '');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });
}

// The supervisor's child, as soon as it exists: the leader, before it has
// written anything.
async function leaderOf(run) {
  for (;;) {
    for (const name of readdirSync('/proc')) {
      if (/^\d+$/.test(name) && processInfo(Number(name))?.ppid === run.child.pid) return Number(name);
    }
    if (run.child.exitCode !== null) throw new Error('the supervisor ended without a leader');
    await new Promise((resolve) => setImmediate(resolve));
  }
}

function spin(microseconds) {
  const end = process.hrtime.bigint() + BigInt(microseconds) * 1000n;
  while (process.hrtime.bigint() < end) { /* a pause finer than a timer's */ }
}

// A stop signal at a random moment from the leader's start to its wait at the
// gate, which is never opened: whether it comes before the pid line (no line,
// the start aborted) or while the leader waits, the leader ends by that signal
// and takes the watcher with it. A signal lost between a test and a wait would
// leave the leader waiting for ever.
test('stop signals at random moments around the gate: the leader always ends by them', async () => {
  const runs = 90;
  let next = 0;
  let beforePidLine = 0;
  async function lane() {
    while (next < runs) {
      const index = next++;
      const [name, number] = stopSignals[index % stopSignals.length];
      const run = startRun({ args: ['print-tag'] });
      try {
        const leader = await within(10000, leaderOf(run), 'the leader');
        spin(Math.floor(Math.random() * 3000));
        process.kill(leader, name);
        const what = `run ${index}, ${name}`;
        assert.equal(await within(10000, run.report.ended, `${what}: the exit report`),
          `{"code":null,"signal":${number}}\n`, what);
        const launch = await run.launch.ended;
        if (launch === '') beforePidLine += 1;
        else assert.match(launch, /^\{"leaderPid":\d+,"watcherPid":\d+\}\n$/, what);
        assert.equal(await within(10000, run.verdict(), `${what}: the end of descriptor 3`), '', what);
        assert.deepEqual(await run.exited, { code: 0, signal: null }, what);
      } finally {
        await cleanUp(run);
        await assertTreeGone(run);
      }
    }
  }
  await Promise.all(Array.from({ length: 6 }, lane));
  console.log(`${runs} stop signals, ${beforePidLine} of them before the pid line`);
});

test('SIGTERM ignored by the caller: the leader keeps waiting at the gate', async (t) => {
  const run = supervised(t, {
    prefix: ['/bin/sh', '-c', 'trap "" TERM; exec "$@"', 'sh'], args: ['print-tag'],
  });
  const { leaderPid } = await within(10000, run.pidLine(), 'the pid line');
  process.kill(leaderPid, 'SIGTERM');
  await sleep(300);
  assert.notEqual(processInfo(leaderPid), undefined);
  run.gate('g\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":0,"signal":null}\n');
  assert.match(run.stdout.text, /^[0-9a-f]{32}\n$/);
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

// With SIGTERM blocked by the caller, a SIGTERM at the gate stays pending; the
// leader finds it once the gate has passed, kills the watcher and ends by it
// instead of becoming the command.
test('SIGTERM pending when the gate passes: the leader ends by it, no exec', async (t) => {
  const blockTerm = 'use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)) or die; '
    + 'exec @ARGV or die';
  const run = supervised(t, { prefix: ['/usr/bin/perl', '-e', blockTerm], args: ['print-tag'] });
  const { leaderPid } = await within(10000, run.pidLine(), 'the pid line');
  process.kill(leaderPid, 'SIGTERM');
  await sleep(200);
  assert.notEqual(processInfo(leaderPid), undefined, 'the leader waits at the gate');
  run.gate('g\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":null,"signal":15}\n');
  assert.match(await run.launch.ended, /^\{"leaderPid":\d+,"watcherPid":\d+\}\n$/);
  assert.equal(await within(10000, run.verdict(), 'the end of descriptor 3'), '');
  assert.equal(run.stdout.text, '');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
});

test('SIGTERM to the supervisor has no effect: it still reports the end', async (t) => {
  const run = supervised(t, { args: ['wait'] });
  await within(10000, run.start(), 'the start');
  await within(10000, run.ready(), 'the provider');
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGPIPE']) run.child.kill(signal);
  await sleep(200);
  assert.equal(run.child.exitCode, null);
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
  assert.equal(await run.report.ended, '{"code":null,"signal":15}\n');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
});
