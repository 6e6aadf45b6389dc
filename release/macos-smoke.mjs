// Runs each macOS deliverable once for real and checks its answer, as the CI
// workflow does on the Mac runners (and the suite does here on the host build):
//
//   node release/macos-smoke.mjs tools  <folder with the four tools>
//   node release/macos-smoke.mjs addons <folder with the two .node bundles>
//
// tools:  a process row of this process; a supervised run of a small tree,
//         ended with "term", whose verdict is "group-absent"; the socket owner
//         asked about a connection that this process holds; one footprint
//         sample that lists this process; one keyboard snapshot.
// addons: both bundles loaded into this Node, their exports and configure().
// Every check prints one line; the first failure ends the run with 1.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

const [what, folder] = process.argv.slice(2);
if (!['tools', 'addons'].includes(what) || !folder) {
  console.error('usage: node macos-smoke.mjs tools|addons FOLDER');
  process.exit(2);
}
const program = (name) => path.resolve(folder, name);

function check(ok, line) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${line}`);
  if (!ok) process.exitCode = 1;
  return ok;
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

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (d) => {
      text += d;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end));
    });
    stream.on('close', () => reject(new Error(`stream closed after ${JSON.stringify(text)}`)));
  });
}

async function processRow() {
  const r = await runToEnd(program('tesk-provider-exec'), ['--process-row', String(process.pid)]);
  const fields = r.out.trim().split(' ');
  check(r.code === 0 && fields[0] === String(process.pid) && fields[1] === String(process.ppid),
    `tesk-provider-exec --process-row ${process.pid}: ${r.out.trim()} (exit ${r.code})`);
}

// A provider tree with a child in the group and one that left the session;
// "term" on descriptor 3 must end all of it.
async function supervisedRun() {
  const provider = 'sh -c "setsid sleep 60 & sleep 60" & echo started; sleep 60';
  const child = spawn(program('tesk-provider-exec'),
    ['--cli-input-fd7', '0', '1000', 'one-shot', 'stdin-end-and-sigterm', '--', '/bin/sh', '-c', provider],
    { stdio: ['pipe', 'pipe', 'inherit', 'pipe', 'pipe', 'pipe', 'pipe', 'pipe'] });
  const ended = once(child, 'exit');
  try {
    const launch = await firstLine(child.stdio[5]);
    const started = firstLine(child.stdout);
    child.stdio[4].end('g\n');
    check(await started === 'started', `supervised run: leader ${launch}, the provider runs`);
    const verdict = firstLine(child.stdio[3]);
    child.stdio[3].write('term\n');
    const [code] = await ended;
    const line = await verdict;
    check(line === 'group-absent' && code === 0, `supervised run ended with "${line}" (exit ${code})`);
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
    check(r.code === 0 && r.out === 'own\n', `tesk-socket-owner "${request}": ${r.out.trim()} (exit ${r.code})`);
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
  check(r.code === 0 && own !== undefined && /^\d+ \d+$/.test(own),
    `tesk-process-footprint: ${lines.length} processes, this one "${own}" (exit ${r.code})`);
}

// A runner may have no GUI login and so no current input source: the snapshot
// is then still one JSON line, without the identifiers.
async function keyboardSnapshot() {
  const r = await runToEnd(program('tesk-keyboard-layout'), []);
  let snapshot = null;
  try { snapshot = JSON.parse(r.out); } catch { /* reported below */ }
  const keys = snapshot?.keyCharacters ? Object.keys(snapshot.keyCharacters).length : -1;
  check(r.code === 0 && keys >= 0 && r.out.endsWith('}\n') && r.out.indexOf('\n') === r.out.length - 1,
    `tesk-keyboard-layout: input source ${snapshot?.inputSourceId ?? '(none)'}, ${keys} keys with characters (exit ${r.code})`);
}

function addons() {
  const require = createRequire(import.meta.url);
  for (const name of ['tesk_shipit_scheduling', 'tesk_menu_dead_key']) {
    const module = require(program(`${name}.node`));
    const exports = Object.keys(module).sort().join(', ');
    const result = typeof module.configure === 'function' ? module.configure() : undefined;
    check(typeof result === 'boolean', `${name}.node loaded into Node ${process.version} (${process.arch}): ` +
      `exports ${exports}; configure() returned ${result}`);
  }
}

if (what === 'tools') {
  await processRow();
  await supervisedRun();
  await socketOwner();
  await footprint();
  await keyboardSnapshot();
} else {
  addons();
}
