// Runs each macOS deliverable once for real and checks its answer, as the CI
// workflow does on the Mac runners (and the suite does here on the host build):
//
//   node release/macos-smoke.mjs tools  <folder with the four tools> [--junit FILE]
//   node release/macos-smoke.mjs addons <folder with the two .node bundles> [--junit FILE]
//
// tools:  a process row of this process; a supervised run of a small tree,
//         ended with "term", whose verdict is "group-absent"; the socket owner
//         asked about a connection that this process holds; one footprint
//         sample that lists this process; one keyboard snapshot.
// addons: both bundles loaded into this Node, their exports and configure().
// Every check prints one line; a failure ends the run with 1. --junit writes
// the checks as a JUnit report too, one test case each, for the CI's records.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

const [what, folder, junitOption, junitFile] = process.argv.slice(2);
if (!['tools', 'addons'].includes(what) || !folder || (junitOption !== undefined &&
    (junitOption !== '--junit' || !junitFile))) {
  console.error('usage: node macos-smoke.mjs tools|addons FOLDER [--junit FILE]');
  process.exit(2);
}
const program = (name) => path.resolve(folder, name);
const checks = [];

// One check: a name that stays the same from run to run, and what was seen.
function check(name, ok, line) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${line}`);
  checks.push({ name, ok, line });
  if (!ok) process.exitCode = 1;
  return ok;
}

const xml = (text) => text.replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

// The checks made, and the error that ended the run early if one did.
function writeJunit(file, error) {
  const cases = checks.map((c) => `    <testcase name="${xml(c.name)}" classname="macos-smoke.${what}">` +
    (c.ok ? '' : `<failure message="${xml(c.line)}"/>`) + '</testcase>');
  if (error) {
    cases.push(`    <testcase name="the run" classname="macos-smoke.${what}">` +
      `<error message="${xml(String(error.message ?? error))}"/></testcase>`);
  }
  const failures = checks.filter((c) => !c.ok).length;
  writeFileSync(file, '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n' +
    `  <testsuite name="macos-smoke ${what}" tests="${cases.length}" failures="${failures}" errors="${error ? 1 : 0}">\n` +
    `${cases.join('\n')}\n  </testsuite>\n</testsuites>\n`);
}

// Runs a program to its end with the given standard input; its output, status.
async function runToEnd(file, args, input = '') {
  const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stdin.on('error', () => {}); // a program may end without reading
  child.stdin.end(input);
  const [code] = await once(child, 'close');
  return { code, out };
}

// Lines of a stream until `wanted` has seen what it waits for (it returns true).
function readUntil(stream, wanted) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (d) => {
      text += d;
      const lines = text.split('\n').slice(0, -1);
      if (wanted(lines)) resolve(lines);
    });
    stream.on('close', () => reject(new Error(`stream closed after ${JSON.stringify(text)}`)));
  });
}

const firstLine = (stream) => readUntil(stream, (lines) => lines.length > 0).then((lines) => lines[0]);

async function processRow() {
  const r = await runToEnd(program('tesk-provider-exec'), ['--process-row', String(process.pid)]);
  const fields = r.out.trim().split(' ');
  check('process row', r.code === 0 && fields[0] === String(process.pid) && fields[1] === String(process.ppid),
    `tesk-provider-exec --process-row ${process.pid}: ${r.out.trim()} (exit ${r.code})`);
}

// A provider tree with a child in the group and one that left the session;
// "term" on descriptor 3 must end all of it. macOS has no setsid program:
// perl's POSIX::setsid makes the child that leaves, and it says so (with its
// pid) only once it has left.
const leaveSession = 'POSIX::setsid() > 0 or die "setsid: $!"; $| = 1; print "left-session $$\\n"; ' +
  'exec "sleep", "60" or die "sleep: $!"';

async function supervisedRun() {
  const provider = 'sh -c \'perl -MPOSIX -e "$TESK_SMOKE_LEAVE" & sleep 60\' & echo started; sleep 60';
  const child = spawn(program('tesk-provider-exec'),
    ['--cli-input-fd7', '0', '1000', 'one-shot', 'stdin-end-and-sigterm', '--', '/bin/sh', '-c', provider],
    { stdio: ['pipe', 'pipe', 'inherit', 'pipe', 'pipe', 'pipe', 'pipe', 'pipe'],
      env: { ...process.env, TESK_SMOKE_LEAVE: leaveSession } });
  const ended = once(child, 'exit');
  try {
    const launch = await firstLine(child.stdio[5]);
    const seen = readUntil(child.stdout,
      (lines) => lines.includes('started') && lines.some((l) => l.startsWith('left-session ')));
    child.stdio[4].end('g\n');
    const lines = await seen;
    const left = lines.find((l) => l.startsWith('left-session ')).split(' ')[1];
    check('supervised run starts', Number(left) > 0, `supervised run: leader ${launch}, the provider runs, its child ${left} left the session`);
    const verdict = firstLine(child.stdio[3]);
    child.stdio[3].write('term\n');
    const [code] = await ended;
    const line = await verdict;
    check('supervised run ends', line === 'group-absent' && code === 0, `supervised run ended with "${line}" (exit ${code})`);
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

async function socketOwner() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const accepted = once(server, 'connection');
  const client = net.connect(server.address().port, '127.0.0.1');
  await once(client, 'connect');
  const [peer] = await accepted;
  try {
    const request = `127.0.0.1 ${client.localPort} 127.0.0.1 ${server.address().port}`;
    const r = await runToEnd(program('tesk-socket-owner'), [], `${request}\n`);
    check('socket owner', r.code === 0 && r.out === 'own\n', `tesk-socket-owner "${request}": ${r.out.trim()} (exit ${r.code})`);
  } finally {
    client.destroy();
    peer.destroy();
    server.close();
  }
}

async function footprint() {
  const r = await runToEnd(program('tesk-process-footprint'), []);
  const lines = r.out.split('\n').filter(Boolean);
  const own = lines.find((l) => l.split(' ')[0] === String(process.pid));
  check('footprint', r.code === 0 && own !== undefined && /^\d+ \d+$/.test(own),
    `tesk-process-footprint: ${lines.length} processes, this one "${own}" (exit ${r.code})`);
}

// A runner may have no GUI login and so no current input source: the snapshot
// is then still one JSON line, without the identifiers.
async function keyboardSnapshot() {
  const r = await runToEnd(program('tesk-keyboard-layout'), []);
  let snapshot = null;
  try { snapshot = JSON.parse(r.out); } catch { /* reported below */ }
  const keys = snapshot?.keyCharacters ? Object.keys(snapshot.keyCharacters).length : -1;
  check('keyboard snapshot', r.code === 0 && keys >= 0 && r.out.endsWith('}\n') && r.out.indexOf('\n') === r.out.length - 1,
    `tesk-keyboard-layout: input source ${snapshot?.inputSourceId ?? '(none)'}, ${keys} keys with characters (exit ${r.code})`);
}

function addons() {
  const require = createRequire(import.meta.url);
  for (const name of ['tesk_shipit_scheduling', 'tesk_menu_dead_key']) {
    const module = require(program(`${name}.node`));
    const exports = Object.keys(module).sort().join(', ');
    const result = typeof module.configure === 'function' ? module.configure() : undefined;
    check(name, typeof result === 'boolean', `${name}.node loaded into Node ${process.version} (${process.arch}): ` +
      `exports ${exports}; configure() returned ${result}`);
  }
}

async function main() {
  if (what === 'tools') {
    await processRow();
    await supervisedRun();
    await socketOwner();
    await footprint();
    await keyboardSnapshot();
  } else {
    addons();
  }
}

try {
  await main();
  if (junitFile) writeJunit(junitFile, null);
} catch (error) {
  if (junitFile) writeJunit(junitFile, error);
  throw error;
}
