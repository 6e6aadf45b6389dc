// Starting tesk-provider-exec as the desktop application does: descriptors 0 to
// 7 as Node pipes (socket pairs, so 3 is bidirectional), the launch report read
// on 5, the gate written on 4, the exit report read on 6, control lines and the
// verdict on 3, the provider's input written on 7. Also the check of the live
// process table that nothing of a run's tree is left.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { bin, testBin } from '../../tests/support/harness.mjs';

const exitStatusOf = testBin('exit-status-of');

export const providerExec = bin('tesk-provider-exec');
export const treeProvider = testBin('tree_provider');

// Collects a stream's text; `lines` resolves waiters as lines arrive.
class Collected {
  constructor(stream) {
    this.text = '';
    this.waiters = [];
    this.ended = new Promise((resolve) => {
      if (!stream) { resolve(''); return; }
      stream.on('data', (d) => { this.text += d.toString('latin1'); this.wake(); });
      stream.on('error', () => {});
      stream.on('close', () => { this.closed = true; this.wake(); resolve(this.text); });
    });
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  // Resolves with the first line for which `match` returns a value, or rejects
  // when the stream ends without one.
  async line(match) {
    for (;;) {
      for (const line of this.text.split('\n').slice(0, -1)) {
        const found = match(line);
        if (found !== undefined && found !== null && found !== false) return found;
      }
      if (this.closed) throw new Error(`no matching line in ${JSON.stringify(this.text)}`);
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }
}

// The grace is the longest there is unless a test is about the grace itself: a
// tree that ends by itself on SIGTERM then never meets the SIGKILL on a loaded
// machine, and the verdict still comes as soon as the tree is gone.
export const commandLine = ({ delay = 0, grace = 3000, mode = 'one-shot',
  ownerLoss = 'stdin-end-and-sigterm', command = treeProvider, args = [] } = {}) =>
  ['--cli-input-fd7', String(delay), String(grace), mode, ownerLoss, '--', command, ...args];

// Starts one supervised run. `program` and `prefix` allow starting the
// supervisor through a wrapper (for example a shell that ignores a signal).
// `supervisor` runs another copy of the program (one that another user can
// reach), `exitReport` puts a descriptor of the test's in place of the pipe on 6.
export function startRun(options = {}) {
  const args = commandLine(options);
  const supervisor = options.supervisor ?? providerExec;
  const program = options.prefix ? options.prefix[0] : supervisor;
  const programArgs = options.prefix ? [...options.prefix.slice(1), supervisor, ...args] : args;
  const child = spawn(program, programArgs, {
    stdio: ['pipe', 'pipe', 'pipe', 'pipe', 'pipe', 'pipe', options.exitReport ?? 'pipe', 'pipe'],
    env: options.env ?? process.env,
    uid: options.uid, gid: options.gid, cwd: options.cwd,
  });
  for (const stream of child.stdio) stream?.on('error', () => {});
  const run = {
    child,
    stdout: new Collected(child.stdout),
    stderr: new Collected(child.stderr),
    control: new Collected(child.stdio[3]),
    launch: new Collected(child.stdio[5]),
    report: new Collected(child.stdio[6]),
    exited: new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal }))),
    leaderPid: undefined,
    watcherPid: undefined,
    tag: undefined,
  };
  run.pidLine = async () => {
    const line = await run.launch.line((l) => l);
    const parsed = JSON.parse(line);
    run.leaderPid = parsed.leaderPid;
    run.watcherPid = parsed.watcherPid;
    return parsed;
  };
  run.send = (text) => child.stdio[3].write(text);
  run.gate = (text) => child.stdio[4].write(text);
  run.closeGate = () => child.stdio[4].end();
  run.closeControl = () => child.stdio[3].end();
  run.input = (text) => child.stdio[7].end(text);
  // The provider's "<role> <pid>" lines up to its "ready".
  run.ready = async () => {
    await run.stdout.line((l) => l === 'ready');
    const roles = {};
    for (const line of run.stdout.text.split('\n')) {
      const [role, pid] = line.split(' ');
      if (pid && /^\d+$/.test(pid)) (roles[role] ??= []).push(Number(pid));
    }
    return roles;
  };
  // The common good start: pid line, gate, end of file on 5.
  run.start = async () => {
    const pids = await run.pidLine();
    run.gate('g\n');
    const launchText = await run.launch.ended;
    run.tag = treeTagOf(run.leaderPid) ?? run.tag;
    return { pids, launchText };
  };
  run.verdict = () => run.control.ended;
  return run;
}

// The tree tag in a live process's environment, if it can be read.
export function treeTagOf(pid) {
  try {
    const entry = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0')
      .find((e) => e.startsWith('TESK_PROVIDER_TREE='));
    return entry?.slice('TESK_PROVIDER_TREE='.length);
  } catch { return undefined; }
}

export function processInfo(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { pid, state: fields[0], ppid: Number(fields[1]), pgid: Number(fields[2]),
      sid: Number(fields[3]) };
  } catch { return undefined; }
}

// Processes of a run's tree that are still in the live table (zombies too):
// the leader's session or the tree tag. Linux does not hand out a pid again
// while a session of that id has members, so the session id is safe to match.
export function treeLeft(run) {
  const left = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    const info = processInfo(pid);
    if (!info) continue;
    const inSession = run.leaderPid !== undefined && info.sid === run.leaderPid;
    const tagged = run.tag !== undefined && treeTagOf(pid) === run.tag;
    if (inSession || tagged) left.push(info);
  }
  return left;
}

// One reading of /proc can miss a process that forks and exits faster than the
// reading walks the table: a chain of 1 ms generations about once in 75
// readings, of 0 ms generations 7 times in 100. A tree is taken as having
// nothing left only after `readings` readings in a row that find nothing.
export function treeLeftAfterReadings(run, readings, keep = () => true) {
  for (let reading = 0; reading < readings; reading++) {
    const left = treeLeft(run).filter(keep);
    if (left.length > 0) return left;
  }
  return [];
}

// The tree's live processes besides the watcher: what a verdict of
// group-absent says is gone.
export function liveMembers(run) {
  return treeLeftAfterReadings(run, 10, (info) => info.state !== 'Z' && info.pid !== run.watcherPid);
}

// Waits (bounded) until nothing of the run's tree is in the live table. What is
// left at the end is killed, by pid, and reported as a failure. Zombies that
// pid 1 has not reaped yet are waited for too: this machine's init reaps every
// second or two.
export async function assertTreeGone(run, waitMs = 10000) {
  const until = Date.now() + waitMs;
  let left = treeLeftAfterReadings(run, 3);
  while (left.length > 0 && Date.now() < until) {
    await sleep(50);
    left = treeLeftAfterReadings(run, 3);
  }
  if (left.length === 0) return;
  for (const info of left) { try { process.kill(info.pid, 'SIGKILL'); } catch {} }
  throw new Error(`processes of the tree are left: ${JSON.stringify(left)}`);
}

// Ends whatever of a run is still going; for t.after().
export async function cleanUp(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
  for (const stream of run.child.stdio) stream?.destroy();
  await run.exited;
}

// Awaits `promise`, failing after `ms` so that a hang fails its test.
export function within(ms, promise, what = 'the awaited event') {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Follows how a process that is not the test's child ends (ptrace): resolves,
// once it is followed, to { ended }, a promise of "exit N" or "signal N".
export async function followExit(pid) {
  const follower = spawn(exitStatusOf, [String(pid)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = new Collected(follower.stdout);
  const err = new Collected(follower.stderr);
  follower.on('exit', () => {});
  await out.line((l) => l === 'attached').catch(async () => {
    throw new Error(`cannot follow ${pid}: ${await err.ended}`);
  });
  return { ended: out.line((l) => /^(exit|signal) \d+$/.test(l) && l) };
}
