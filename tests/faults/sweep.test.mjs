// The bounded fault sweep of every macOS program's main paths (`make test`);
// TESK_FAULT_SWEEP=long (`make faults-long`) also makes each call fail with
// EINTR, which every blocking call must survive, and raises the bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { testBin } from '../support/harness.mjs';
import { startRun, cleanUp, treeLeftAfterReadings, within } from '../../provider-exec/tests/supervised.mjs';
import { inFreshProcess } from '../../addons/tests/addon-process.mjs';
import { runOnce, sweepPath, sweepLine } from './sweep.mjs';

const long = process.env.TESK_FAULT_SWEEP === 'long';
const limit = long ? 20000 : 3000;
const errnos = long ? ['', 'EINTR'] : [''];

// The supervisor repeats every read, write and wait after EINTR.
const supervisorRetries = ['read', 'write', 'waitpid', 'poll', 'pselect'];

async function sweepProgram(program, paths) {
  const results = [];
  for (const errno of errnos) {
    for (const p of paths) results.push({ name: p.name, errno, ...await sweepPath({ ...p, errno, limit }) });
  }
  console.log(sweepLine(program, results));
  for (const r of results) {
    assert.ok(r.complete, `${program}, ${r.name}: more than ${limit} calls`);
    assert.ok(r.failed > 0, `${program}, ${r.name}: no call failed`);
  }
  assert.deepEqual(results.flatMap((r) => r.wrong.map((w) => `${r.name}: ${w}`)), []);
}

const pidLine = /^\{"leaderPid":\d+,"watcherPid":\d+\}\n$/;
const errnoLine = /^\{"errno":\d+\}\n$/;
const exitLine = /^\{"code":(\d+),"signal":null\}\n$|^\{"code":null,"signal":(\d+)\}\n$/;

// One supervised run: the pid line, the gate, then either a command that
// prints its tag and exits, with "term" after its end, or (`provider` 'wait')
// a command that waits and is ended by "term"; then the exit report and the
// verdict. What the application may
// read when calls fail: a status of 0, 71 or 74, or 64 with nothing started
// when a descriptor check fails (the descriptor reads as closed); at most the pid line (and an errno line) on 5; nothing or one exit
// line on 6, exactly one when the status is 0; nothing or one verdict on 3; no
// diagnostics; and nothing of the tree left once all three have ended.
async function supervisedRun(env, provider = 'print-tag') {
  const run = startRun({ supervisor: testBin('tesk-provider-exec-faults'), env,
    args: [provider] });
  try {
    const launch = await within(20000, Promise.race([run.pidLine().then(() => 'pid'),
      run.launch.ended.then(() => 'ended')]), 'the pid line or the end of 5');
    if (launch === 'pid') run.gate('g\n');
    if (provider === 'wait') {
      await within(20000, run.launch.ended, 'the end of 5');
      run.send('term\n');
    }
    const exited = await within(20000, run.exited, 'the supervisor\'s end');
    const report = await within(20000, run.report.ended, 'the end of 6');
    const launchText = await within(20000, run.launch.ended, 'the end of 5');
    run.send('term\n');
    const verdict = await within(20000, run.verdict(), 'the end of 3');
    await within(20000, run.stderr.ended, 'the end of 2');
    if (exited.signal !== null || ![0, 64, 71, 74].includes(exited.code))
      return `supervisor ended ${JSON.stringify(exited)}`;
    if (exited.code === 64 && launchText + report + verdict !== '')
      return `64 after a start: ${JSON.stringify([launchText, report, verdict])}`;
    if (!(launchText === '' || pidLine.test(launchText) ||
          (launchText.split('\n').length === 3 && pidLine.test(launchText.split('\n')[0] + '\n') &&
           errnoLine.test(launchText.split('\n')[1] + '\n'))))
      return `descriptor 5 read ${JSON.stringify(launchText)}`;
    if (report !== '' && !exitLine.test(report)) return `descriptor 6 read ${JSON.stringify(report)}`;
    if ((exited.code === 0) !== (report !== '')) return `status ${exited.code} with report ${JSON.stringify(report)}`;
    if (!['', 'group-absent\n', 'group-unverifiable\n'].includes(verdict))
      return `descriptor 3 read ${JSON.stringify(verdict)}`;
    if (run.stderr.text !== '') return `diagnostics: ${run.stderr.text.slice(0, 400)}`;
    if (provider === 'print-tag' && report === '{"code":0,"signal":null}\n' &&
        !/^[0-9a-f]{32}\n$/.test(run.stdout.text))
      return `code 0 without the command's output ${JSON.stringify(run.stdout.text)}`;
    const deadline = Date.now() + 10000;
    let left = treeLeftAfterReadings(run, 3);
    while (left.length > 0 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      left = treeLeftAfterReadings(run, 3);
    }
    if (left.length > 0) {
      for (const info of left) { try { process.kill(info.pid, 'SIGKILL'); } catch {} }
      return `left behind: ${JSON.stringify(left)}`;
    }
    const ended = provider === 'wait' ? '{"code":null,"signal":15}\n' : '{"code":0,"signal":null}\n';
    return { wrong: null, good: exited.code === 0 && report === ended && pidLine.test(launchText) &&
      verdict === 'group-absent\n' };
  } catch (error) {
    return String(error.message);
  } finally {
    await cleanUp(run);
  }
}

// --process-row about this process: its row and 0, or nothing and 71.
async function rowQuery(env) {
  const r = await runOnce(testBin('tesk-provider-exec-faults'), ['--process-row', String(process.pid)], { env });
  if (r.hung || r.signal) return `ended ${r.signal ?? 'hung'}`;
  if (r.stderr !== '') return `diagnostics: ${r.stderr.slice(0, 400)}`;
  if (r.code === 0 && new RegExp(`^${process.pid} \\d+ \\d+ \\d+ \\d+\\n$`).test(r.stdout))
    return { wrong: null, good: true };
  if (r.code === 71 && r.stdout === '') return { wrong: null, good: false };
  return `status ${r.code} with ${JSON.stringify(r.stdout)}`;
}

test('tesk-provider-exec: every call of a supervised run and of a row query fails in turn', async () => {
  await sweepProgram('tesk-provider-exec', [
    { name: 'supervised run', attempt: (env) => supervisedRun(env), retried: supervisorRetries },
    { name: 'run ended by term', attempt: (env) => supervisedRun(env, 'wait'),
      retried: supervisorRetries },
    { name: 'row query', attempt: rowQuery, retried: supervisorRetries },
  ]);
});

// A connection whose client end this process holds.
async function heldConnection() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const accepted = new Promise((resolve) => server.once('connection', resolve));
  const client = net.connect(server.address().port, '127.0.0.1');
  await new Promise((resolve) => client.once('connect', resolve));
  const serverSide = await accepted;
  const request = `127.0.0.1 ${client.localPort} 127.0.0.1 ${server.address().port}`;
  return { request, close: () => { client.destroy(); serverSide.destroy(); server.close(); } };
}

test('tesk-socket-owner: every call of a conversation fails in turn', async () => {
  const held = await heldConnection();
  try {
    // Two requests: answers "own" or "none" in order, status 0, nothing else;
    // a failed write ends the answers early (nobody is left to read them).
    const attempt = async (env) => {
      const r = await runOnce(testBin('tesk-socket-owner-faults'), [],
        { env, input: `${held.request}\n${held.request}\n` });
      if (r.hung || r.signal || r.code !== 0) return `ended ${r.signal ?? (r.hung ? 'hung' : r.code)}`;
      if (r.stderr !== '') return `diagnostics: ${r.stderr.slice(0, 400)}`;
      if (!/^((own|none)\n){0,2}$/.test(r.stdout)) return `answers ${JSON.stringify(r.stdout)}`;
      return null;
    };
    await sweepProgram('tesk-socket-owner', [{ name: 'conversation', attempt }]);
  } finally { held.close(); }
});

test('tesk-process-footprint: every call of a sample fails in turn', async () => {
  // Status 0 and nothing on standard error whatever fails; lines "PID BYTES".
  const attempt = async (env) => {
    const r = await runOnce(testBin('tesk-process-footprint-faults'), [], { env });
    if (r.hung || r.signal || r.code !== 0) return `ended ${r.signal ?? (r.hung ? 'hung' : r.code)}`;
    if (r.stderr !== '') return `diagnostics: ${r.stderr.slice(0, 400)}`;
    if (!/^(\d+ \d+\n)*$/.test(r.stdout)) return `output ${JSON.stringify(r.stdout.slice(0, 200))}`;
    return null;
  };
  await sweepProgram('tesk-process-footprint', [{ name: 'sample', attempt }]);
});

test('tesk-keyboard-layout: every write of the snapshot line fails in turn', async () => {
  // The one line and 0, or nothing and 1. Its other calls go to compat's
  // stand-in for the input-source settings, whose failures its layout
  // description controls (keyboard-layout's own tests).
  const attempt = async (env) => {
    const r = await runOnce(testBin('tesk-keyboard-layout-faults'), [], { env });
    if (r.hung || r.signal) return `ended ${r.signal ?? 'hung'}`;
    if (r.stderr !== '') return `diagnostics: ${r.stderr.slice(0, 400)}`;
    if (r.code === 0 && /^\{.*\}\n$/.test(r.stdout)) return null;
    if (r.code === 1 && r.stdout === '') return null;
    return `status ${r.code} with ${JSON.stringify(r.stdout.slice(0, 200))}`;
  };
  await sweepProgram('tesk-keyboard-layout', [{ name: 'snapshot', fault: 'write', attempt }]);
});

// configure of each addon, in a fresh Node process beside the control module:
// true with the method replaced, or false with it untouched; never a throw or
// a word on standard error. When the frame's own Node-API calls fail, the
// module may offer no configure, or configure may answer undefined (the frame
// defines no report for them); the method is then replaced or untouched, but
// never anything else.
const addonCases = [
  { program: 'tesk_shipit_scheduling', method: 'job', env: {},
    prepare: (control) => control.defineUpdater('object') },
  { program: 'tesk_menu_dead_key', method: 'menu', env: { TESK_COMPAT_OS_VERSION: '27.0' },
    prepare: () => {} },
];

for (const { program, method, env: extra, prepare } of addonCases) {
  test(`${program}: every call of configure fails in turn`, async () => {
    const sanitizer = process.env.TESK_ASAN_RUNTIME
      ? { LD_PRELOAD: process.env.TESK_ASAN_RUNTIME, ASAN_OPTIONS: 'detect_leaks=0' } : {};
    const attempt = async (env) => {
      let out;
      try {
        out = await inFreshProcess(async ({ control }, { path, method, prepare }) => {
          (0, eval)(`(${prepare})`)(control);
          const before = control.implementation(method).state;
          const addon = require(path);
          const result = typeof addon.configure === 'function' ? addon.configure() : 'no configure';
          return { before, result: result === undefined ? 'undefined' : result,
            after: control.implementation(method).state };
        }, { env: { ...env, ...extra, ...sanitizer },
             args: { path: testBin(`${program}_faults.node`), method, prepare: prepare.toString() } });
      } catch (error) {
        return String(error.message).slice(0, 400);
      }
      if (out.result === true && out.after === 'replaced') return null;
      if (out.result === false && out.after === out.before) return null;
      if (['no configure', 'undefined'].includes(out.result) &&
          (out.after === out.before || out.after === 'replaced')) return null;
      return JSON.stringify(out);
    };
    await sweepProgram(program, [{ name: 'configure', attempt }]);
  });
}
