// The supervised form's command line and descriptor contract: every refusal
// exits 64 before anything is started; the bounds of the two numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir } from '../../tests/support/harness.mjs';

const providerExec = bin('tesk-provider-exec');

// Starts the program as the application does, with descriptors 0 to 7 (those
// named in `closed` are closed by a shell just before it executes the program,
// since Node always opens 0 to 2), ends the application's side of the input
// descriptors at once (so an accepted run finds its gate closed and ends), and
// resolves with the exit status and what arrived on 1, 2, 5 and 6.
// With `nonblocking`, the program starts with 1 to 7 non-blocking and the probe
// that starts it reports on 2 which of them still are when it has ended.
function runSupervised(args, { closed = [], nonblocking = false } = {}) {
  const closing = closed.map((fd) => `${fd}<&-`).join(' ');
  let [program, argv] = closed.length === 0 ? [providerExec, args]
    : ['/bin/sh', ['-c', `exec "$0" "$@" ${closing}`, providerExec, ...args]];
  if (nonblocking) [program, argv] = [testBin('rows_nonblocking_probe'), [program, ...argv]];
  return new Promise((resolve, reject) => {
    const child = spawn(program, argv, { stdio: Array(8).fill('pipe') });
    const output = {};
    for (const fd of [1, 2, 5, 6]) {
      const stream = child.stdio[fd];
      if (!stream) continue;
      output[fd] = [];
      stream.on('data', (d) => output[fd].push(d));
      stream.on('error', () => {});
    }
    for (const fd of [0, 3, 4, 7]) {
      const stream = child.stdio[fd];
      if (!stream) continue;
      stream.on('error', () => {});
      stream.resume?.();
      stream.end();
    }
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('no end')); }, 60000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const text = (fd) => (output[fd] ? Buffer.concat(output[fd]).toString('latin1') : '');
      resolve({ code, signal, out: text(1), err: text(2), launch: text(5), exit: text(6) });
    });
  });
}

// A command that leaves a mark when it is ever started.
function markingCommand(t) {
  const { dir, cleanup } = tempDir('command-line');
  t.after(cleanup);
  const mark = path.join(dir, 'started');
  return { mark, command: ['/bin/sh', '-c', `: > '${mark}'`] };
}

const valid = ['--cli-input-fd7', '0', '1000', 'one-shot', 'stdin-end-and-sigterm', '--'];

// Replaces position `at` (1-based, as the program counts) of the valid form.
const withWord = (at, word) => valid.map((w, i) => (i === at - 1 ? word : w));

async function assertRefused(t, args, options) {
  const { mark, command } = markingCommand(t);
  const result = await runSupervised([...args, ...command], options);
  const label = JSON.stringify(args);
  assert.equal(result.code, 64, label);
  assert.deepEqual([result.out, result.err, result.launch, result.exit], ['', '', '', ''], label);
  assert.equal(existsSync(mark), false, `${label} started the command`);
}

test('numbers outside the grammar or the bounds are refused', async (t) => {
  const delays = ['1001', '00', '007', '', '-1', '+1', ' 1', '1 ', '1e3', '0x10',
    '99999999999999999999999999'];
  for (const delay of delays) await assertRefused(t, withWord(2, delay));
  const graces = ['3001', '00', '01', '', '-0', '3000 ', '4294967296'];
  for (const grace of graces) await assertRefused(t, withWord(3, grace));
});

test('the words are compared exactly', async (t) => {
  const cases = [
    [1, '--cli-input-fd6'], [1, '--cli-input-fd7 '], [1, '--process-row'],
    [4, 'Session'], [4, 'one-shot '], [4, 'oneshot'], [4, ''],
    [5, 'stdin-end '], [5, 'Stdin-end'], [5, 'stdin-end-and-SIGTERM'], [5, ''],
    [6, '-'], [6, '---'], [6, ''], [6, '-- '],
  ];
  for (const [at, word] of cases) await assertRefused(t, withWord(at, word));
});

test('an empty command or too few arguments are refused', async (t) => {
  const result = await runSupervised([...valid, '']);
  assert.equal(result.code, 64);
  assert.equal(result.out + result.err + result.launch + result.exit, '');
  // Six arguments: the command is missing.
  const six = await runSupervised(valid);
  assert.equal(six.code, 64);
  // Four arguments (and a command that would leave a mark).
  await assertRefused(t, valid.slice(0, 3));
});

for (const fd of [0, 3, 4, 5, 6, 7]) {
  test(`descriptor ${fd} closed is refused before anything starts`, async (t) => {
    await assertRefused(t, valid, { closed: [fd] });
  });
}

test('the largest delay and grace are accepted', async (t) => {
  for (const [delay, grace] of [['1000', '3000'], ['0', '0'], ['999', '2999']]) {
    const { mark, command } = markingCommand(t);
    const args = ['--cli-input-fd7', delay, grace, 'session', 'stdin-end', '--', ...command];
    const result = await runSupervised(args);
    assert.notEqual(result.code, 64, `${delay} ${grace} refused`);
    // The gate was closed before "g\n" arrived: the command never ran.
    assert.equal(existsSync(mark), false);
  }
});

test('descriptors 1 to 7 are made blocking once the command line is valid', async () => {
  const accepted = await runSupervised([...valid, '/bin/true'], { nonblocking: true });
  const [, status, left] = accepted.err.match(/^status (\d+) nonblocking(.*)\n$/) ?? [];
  assert.notEqual(status, undefined, accepted.err);
  assert.notEqual(status, '64');
  assert.equal(left, '', 'every descriptor is blocking again');

  const refused = await runSupervised([...withWord(3, '3001'), '/bin/true'], { nonblocking: true });
  assert.equal(refused.err, 'status 64 nonblocking 1 2 3 4 5 6 7\n', 'a refusal changes nothing');
});
