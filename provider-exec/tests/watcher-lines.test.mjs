// The watcher's control lines on descriptor 3, its modes and owner-loss words.
// The provider "count-term" writes "sigterm" for every SIGTERM it receives and
// only SIGKILL ends it, so its output shows which signals the tree got.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRun, assertTreeGone, cleanUp, processInfo, within } from './supervised.mjs';

async function started(t, options) {
  const run = startRun(options);
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  await within(10000, run.start(), 'the start');
  if (options.args[0] === 'echo-input') {
    await within(10000, run.stdout.line((l) => l === 'stdout line'), 'the provider');
  } else {
    await within(10000, run.ready(), 'the provider');
  }
  return run;
}

const sigterms = (run) => run.stdout.text.split('\n').filter((l) => l === 'sigterm').length;

// These tests are about which signals a line leads to; every tree here can be
// signalled, so its end is always proved.
async function expectEnd(run, report) {
  const verdict = await within(15000, run.verdict(), 'the verdict');
  assert.equal(verdict, 'group-absent\n');
  assert.equal(await within(10000, run.report.ended, 'the exit report'), report);
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  await run.stdout.ended;
}

test('"term" twice: one SIGTERM, then SIGKILL after the grace', async (t) => {
  const run = await started(t, { grace: 300, args: ['count-term'] });
  run.send('term\n');
  await within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM');
  run.send('term\n');
  await expectEnd(run, '{"code":null,"signal":9}\n');
  assert.equal(sigterms(run), 1);
});

// Each ignored line is followed by "reap", which kills without SIGTERM: had the
// line been taken as "term", the provider would have written "sigterm".
const ignoredLines = [
  ['"term" with a carriage return', 'term\r\n'],
  ['a 33-byte line ending in "term"', `${'x'.repeat(29)}term\n`],
  ['"term" with a leading space', ' term\n'],
  ['an unknown word', 'terminate\n'],
  ['"stdin-end" in one-shot mode', 'stdin-end\n'],
];
for (const [name, line] of ignoredLines) {
  test(`ignored: ${name}`, async (t) => {
    const run = await started(t, { args: ['count-term'] });
    run.send(`${line}reap\n`);
    await expectEnd(run, '{"code":null,"signal":9}\n');
    assert.equal(sigterms(run), 0);
  });
}

test('a 33-byte line, then "term" in the same write: the next line works', async (t) => {
  const run = await started(t, { args: ['wait'] });
  run.send(`${'y'.repeat(33)}\nterm\n`);
  await expectEnd(run, '{"code":null,"signal":15}\n');
});

test('"te" and "rm\\n" in two writes make one "term"', async (t) => {
  const run = await started(t, { args: ['wait'] });
  run.send('te');
  await sleep(100);
  run.send('rm\n');
  await expectEnd(run, '{"code":null,"signal":15}\n');
});

test('grace 0: SIGTERM and at once SIGKILL', async (t) => {
  const run = await started(t, { grace: 0, args: ['count-term'] });
  run.send('term\n');
  await expectEnd(run, '{"code":null,"signal":9}\n');
  assert.ok(sigterms(run) <= 1);
});

test('one-shot mode: the end of descriptor 3 starts termination at once', async (t) => {
  const run = await started(t, { mode: 'one-shot', ownerLoss: 'stdin-end', delay: 500,
    args: ['wait'] });
  run.closeControl();
  await expectEnd(run, '{"code":null,"signal":15}\n');
});

test('session mode, "stdin-end-and-sigterm": the end of descriptor 3 sends SIGTERM at once', async (t) => {
  const run = await started(t, { mode: 'session', ownerLoss: 'stdin-end-and-sigterm',
    delay: 500, args: ['wait'] });
  run.closeControl();
  await expectEnd(run, '{"code":null,"signal":15}\n');
});

// The tree ends before the owner goes, so the delay's wait finds it gone
// whatever the machine's load; the wait that a tree outlives by its own end is
// the watcher's unit test on a clock of its own.
test('session mode, "stdin-end", delay 500: a tree already gone ends with group-absent', async (t) => {
  const run = await started(t, { mode: 'session', ownerLoss: 'stdin-end', delay: 500,
    args: ['echo-input', '0'] });
  run.input('');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":0,"signal":null}\n');
  run.closeControl();
  await expectEnd(run, '{"code":0,"signal":null}\n');
});

test('session mode, "stdin-end", delay 500: a tree that stays gets SIGTERM after the delay', async (t) => {
  const run = await started(t, { mode: 'session', ownerLoss: 'stdin-end', delay: 500,
    grace: 200, args: ['count-term'] });
  run.closeControl();
  await within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM');
  await expectEnd(run, '{"code":null,"signal":9}\n');
});

test('session mode, "stdin-end" line with delay 0: SIGTERM at once', async (t) => {
  const run = await started(t, { mode: 'session', delay: 0, args: ['wait'] });
  run.send('stdin-end\n');
  await expectEnd(run, '{"code":null,"signal":15}\n');
});

test('session mode, "stdin-end" line with a delay: the line starts the wait, "term" ends it', async (t) => {
  const run = await started(t, { mode: 'session', delay: 1000, args: ['count-term'] });
  run.send('stdin-end\nterm\n');
  await within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM');
  run.send('reap\n');
  await expectEnd(run, '{"code":null,"signal":9}\n');
});

// The two modes side by side, so that no clock decides: both runs get "term",
// then "leader-exit" during their grace; the one-shot run kills at once, while
// the session run's provider is still alive and is killed only when its grace
// ends.
test('"leader-exit" during the grace: one-shot kills at once, session mode ignores it', async (t) => {
  const [oneShot, session] = await Promise.all([
    started(t, { mode: 'one-shot', grace: 3000, args: ['count-term'] }),
    started(t, { mode: 'session', grace: 3000, args: ['count-term'] }),
  ]);
  for (const run of [oneShot, session]) run.send('term\n');
  await Promise.all([oneShot, session].map((run) =>
    within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM')));
  for (const run of [oneShot, session]) run.send('leader-exit\n');
  assert.equal(await within(10000, oneShot.report.ended, 'the one-shot SIGKILL'),
    '{"code":null,"signal":9}\n');
  assert.notEqual(processInfo(session.leaderPid), undefined, 'the session run\'s provider lives on');
  await expectEnd(oneShot, '{"code":null,"signal":9}\n');
  await expectEnd(session, '{"code":null,"signal":9}\n');
});

test('"term" when the tree is already gone: group-absent at once', async (t) => {
  const run = startRun({ args: ['echo-input', '0'] });
  t.after(async () => { await cleanUp(run); await assertTreeGone(run); });
  await within(10000, run.start(), 'the start');
  run.input('');
  assert.equal(await within(10000, run.report.ended, 'the exit report'),
    '{"code":0,"signal":null}\n');
  run.send('term\n');
  assert.equal(await within(10000, run.verdict(), 'the verdict'), 'group-absent\n');
});

// The watcher ignores the stop signals, SIGUSR1 and SIGPIPE sent to it directly:
// it stays, and a later "term" still ends the tree with a verdict.
test('signals sent to the watcher itself change nothing', async (t) => {
  const run = await started(t, { args: ['count-term'] });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGUSR1', 'SIGPIPE']) {
    process.kill(run.watcherPid, signal);
  }
  await sleep(200);
  assert.notEqual(processInfo(run.watcherPid), undefined, 'the watcher lives on');
  assert.equal(sigterms(run), 0);
  run.send('term\n');
  await within(10000, run.stdout.line((l) => l === 'sigterm'), 'the SIGTERM');
  run.send('reap\n');
  await expectEnd(run, '{"code":null,"signal":9}\n');
});
