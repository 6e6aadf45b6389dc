// Helpers for the socket owner's black-box tests: a running tesk-socket-owner
// that is asked one line at a time, loopback connections held by this process,
// and fixture processes that hold a connection's client end.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import net from 'node:net';
import path from 'node:path';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// A running socket owner: ask() writes one request line and resolves with the
// answer line (and rejects if the program ends first); end() closes its
// standard input and resolves with its status. The test's own cleanup kills
// it, whatever the test's outcome. options.args are the command's arguments;
// the rest goes to spawn.
export function startOwner(t, program, { args = [], ...options } = {}) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  t.after(() => stopChild(child));
  child.stdin.on('error', () => {}); // the program may have ended
  const waiting = [];
  let pending = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    pending += text;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      const next = waiting.shift();
      if (next) next.resolve(line); else stderr += `unasked answer: ${line}\n`;
    }
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const closed = new Promise((resolve) => child.on('close', (code, signal) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`the program ended (${code ?? signal}) before it answered`));
    resolve({ code, signal });
  }));
  return {
    child,
    ask(line) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${line}\n`);
      });
    },
    async end() {
      child.stdin.end();
      const status = await closed;
      return { ...status, rest: pending, stderr };
    },
  };
}

// Kills a child unless it has ended, and resolves once it has.
export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = once(child, 'exit');
  child.kill('SIGKILL');
  await gone;
}

// A loopback connection of this process: the listener, the accepted socket
// and the client, with each end as the "host port" text of a request.
export async function connectPair({ listenHost = '127.0.0.1', connectHost = listenHost, allowHalfOpen = false } = {}) {
  const server = net.createServer({ allowHalfOpen });
  const connections = new Set();
  server.on('connection', (socket) => {
    connections.add(socket);
    socket.on('error', () => {});
  });
  server.listen(0, listenHost);
  await once(server, 'listening');
  const acceptedP = once(server, 'connection');
  const client = net.connect({ host: connectHost, port: server.address().port });
  await once(client, 'connect');
  const [accepted] = await acceptedP;
  return {
    server, client, accepted,
    clientEnd: `${client.localAddress} ${client.localPort}`,
    listenerEnd: `${client.remoteAddress} ${client.remotePort}`,
    // Ends the connection and every other connection that the listener took.
    close() {
      client.destroy();
      for (const socket of connections) socket.destroy();
      server.close();
    },
  };
}

// A fixture process holding the client end of a connection to host:port. The
// process's own end comes back as "host port"; nextLine() resolves with each
// later line that it prints, tell() writes a line to it. The test's cleanup
// stops it.
export const holderScript = path.join(here, 'fixtures', 'hold-connection.mjs');
export async function holdConnection(t, host, port, spawnOptions = {}, script = holderScript) {
  return holdWith(t, process.execPath, [script, host, String(port)], spawnOptions);
}

// The same with the fixture program of ours that keeps its descriptor after a
// reset (and prints "reset" then) and, given two user ids, runs with the first
// as its real and the second as its effective user id.
export async function holdConnectionKept(t, holder, host, port, ids = [], spawnOptions = {}) {
  return holdWith(t, holder, [host, String(port), ...ids.map(String)], spawnOptions);
}

async function holdWith(t, command, args, spawnOptions) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'], cwd: '/', ...spawnOptions });
  t.after(() => stopChild(child));
  child.stdin.on('error', () => {});
  child.stdout.setEncoding('utf8');
  const lines = [], waiting = [];
  let text = '', exitCode;
  child.stdout.on('data', (chunk) => {
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      const next = waiting.shift();
      if (next) next.resolve(line); else lines.push(line);
    }
  });
  // A line asked for after the holder has ended rejects instead of waiting.
  child.on('close', (code, signal) => {
    exitCode = code ?? signal;
    for (const w of waiting.splice(0)) w.reject(new Error(`the holder ended (${exitCode})`));
  });
  const nextLine = () => new Promise((resolve, reject) => {
    if (lines.length > 0) resolve(lines.shift());
    else if (exitCode !== undefined) reject(new Error(`the holder ended (${exitCode})`));
    else waiting.push({ resolve, reject });
  });
  const end = await nextLine();
  return {
    child,
    end,
    nextLine,
    tell(line) { child.stdin.write(`${line}\n`); },
    stop: () => stopChild(child),
  };
}

// Resolves once the process runs the named command (its name as the kernel
// keeps it, 15 characters at most) and sleeps, as a program does that waits for
// input; rejects if the process ends first.
export async function waitUntilAsleep(child, command) {
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${command} ended: ${child.exitCode}`);
    let stat = '';
    try { stat = readFileSync(`/proc/${child.pid}/stat`, 'utf8'); } catch { stat = ''; }
    const match = /^\d+ \((.*)\) (\S)/.exec(stat);
    if (match && match[1] === command && match[2] === 'S') return;
    if (match && match[2] === 'Z') throw new Error(`${command} ended`);
    await delay(2);
  }
}
