// tesk-socket-owner as the desktop application runs it: request lines on
// standard input, one answer line each, against real loopback connections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bin, testBin, run } from '../../tests/support/harness.mjs';
import { copyForAnyone, isRoot, nobody, notRootReason } from '../../tests/support/other-user.mjs';
import { startOwner, stopChild, connectPair, holdConnection, holdConnectionKept, holderScript, waitUntilAsleep } from './session.mjs';
import net from 'node:net';
import { once } from 'node:events';
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';

const program = bin('tesk-socket-owner');
const keptHolder = testBin('tesk-test-tcp-holder');

async function answers(input) {
  const result = await run(program, [], { input });
  assert.equal(result.code, 0);
  assert.equal(result.stderr.length, 0);
  return result.stdout.toString();
}

test('empty standard input gives no output and status 0', async () => {
  assert.equal(await answers(''), '');
});

test('the request grammar, answered line for line and in order', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const [ch, cp] = pair.clientEnd.split(' ');
  const [lh, lp] = pair.listenerEnd.split(' ');
  const cases = [
    [`${ch} ${cp} ${lh} ${lp}`, 'own'],
    [`   ${ch}  ${cp}     ${lh} ${lp}   `, 'own'],
    [`::ffff:${ch} ${cp} ::ffff:${lh} ${lp}`, 'own'],
    [`${ch} +${cp} ${lh} 000${lp}`, 'own'],
    [`${ch} ${cp} ${lh} ${lp}\r`, 'own'], // a CR LF line ending
    [`${ch} ${cp} ${lh} ${lp}\r\r`, 'error malformed request'],
    [`${ch} ${cp} ${lh} 1`, 'none'],
    [`${ch} ${cp} 127.0.0.2 ${lp}`, 'none'], // only the listener's address differs
    [`127.0.0.2 ${cp} ${lh} ${lp}`, 'none'], // only the client's address differs
    [`${ch} ${cp} ${lh} -0`, 'none'],
    [`${ch} ${cp} ${lh} -000`, 'none'],
    [`${ch} 0 ${lh} 0`, 'none'],
    ['', 'error malformed request'],
    ['     ', 'error malformed request'],
    [`${ch} ${cp} ${lh}`, 'error malformed request'],
    [`${ch} ${cp} ${lh} ${lp} 1`, 'error malformed request'],
    [`${ch}\t${cp} ${lh} ${lp}`, 'error malformed request'],
    [`${ch} ${cp} ${lh} -${lp}`, 'error malformed request'],
    [`${ch} ${cp} ${lh} 65536`, 'error malformed request'],
    [`${ch} ${cp} ${lh} 4${lp}0000`, 'error malformed request'],
    [`${ch} ${cp}x ${lh} ${lp}`, 'error malformed request'],
    [`${ch} + ${lh} ${lp}`, 'error malformed request'],
    [`${ch} - ${lh} ${lp}`, 'error malformed request'],
    [`localhost ${cp} ${lh} ${lp}`, 'error malformed request'],
    [`[::1] ${cp} ${lh} ${lp}`, 'error malformed request'],
    [`${ch} ${cp} 127.0.0 ${lp}`, 'error malformed request'],
  ];
  const last = [`${ch} ${cp} ${lh} ${lp}`, 'own']; // sent without a line feed
  const input = cases.map(([line]) => `${line}\n`).join('') + last[0];
  const expected = [...cases, last].map(([, answer]) => `${answer}\n`).join('');
  assert.equal(await answers(input), expected);
});

// Only a line feed ends a line, so a carriage return at the very end of the
// input, with no line feed after it, is part of the last field.
test('a carriage return at the end of input without a line feed is part of the last port', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const request = `${pair.clientEnd} ${pair.listenerEnd}`;
  assert.equal(await answers(`${request}\r`), 'error malformed request\n');
  assert.equal(await answers(`${request}\r\n${request}\r`), 'own\nerror malformed request\n');
  assert.equal(await answers('1.2.3.4 1 1.2.3.4 1\r'), 'error malformed request\n');
});

// A caller may hand a non-blocking standard input: the program waits for its
// requests, and only the end of the input ends it.
test('a non-blocking standard input is waited for until it ends', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const owner = startOwner(t, testBin('tesk-test-nonblocking-stdin'), { args: [program] });
  // The request is written only once the program sleeps waiting for input
  // (or has ended, which fails the test).
  await waitUntilAsleep(owner.child, 'tesk-socket-own');
  assert.equal(await owner.ask(`${pair.clientEnd} ${pair.listenerEnd}`), 'own');
  await waitUntilAsleep(owner.child, 'tesk-socket-own');
  assert.equal(await owner.ask('x'), 'error malformed request');
  const status = await owner.end();
  assert.deepEqual([status.code, status.rest, status.stderr], [0, '', '']);
});

// A line that no request can be is answered as malformed when it ends, and a
// request padded with spaces and leading zeros is still the request, however
// long either line is (the memory they take is measured by bench/socket-owner).
test('lines of many megabytes: a refused one is malformed, a padded request is answered', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const [ch, cp] = pair.clientEnd.split(' ');
  const [lh, lp] = pair.listenerEnd.split(' ');
  const megabytes = (n, text) => text.repeat(Math.ceil((n << 20) / text.length));
  const lines = [
    [megabytes(20, '1 '), 'error malformed request'],
    [`${ch} ${cp} ${lh} ${lp}${megabytes(20, 'x')}`, 'error malformed request'],
    [`${megabytes(8, ' ')}${ch} ${megabytes(8, '0')}${cp} ${lh}${megabytes(8, ' ')}+${megabytes(8, '0')}${lp}${megabytes(8, ' ')}`, 'own'],
    [`${ch} ${megabytes(8, '0')} ${lh} ${lp}`, 'none'],
    [`${ch} ${cp} ${lh} ${lp}`, 'own'],
  ];
  const input = lines.map(([line]) => `${line}\r\n`).join('') + megabytes(20, 'y');
  const expected = [...lines.map(([, answer]) => answer), 'error malformed request'];
  assert.equal(await answers(input), expected.join('\n') + '\n');
});

test('many requests written at once get one answer each, in order', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const lines = [], expected = [];
  // A "none" costs a search of every process, which a loaded machine under the
  // sanitizers makes slow: one line in thirty is enough to interleave all three.
  for (let i = 0; i < 300; i++) {
    const kind = i % 30 === 1 ? 1 : i % 2 === 0 ? 0 : 2;
    lines.push(kind === 0 ? `${pair.clientEnd} ${pair.listenerEnd}` : kind === 1 ? `${pair.clientEnd} 127.0.0.1 1` : 'x');
    expected.push(kind === 0 ? 'own' : kind === 1 ? 'none' : 'error malformed request');
  }
  assert.equal(await answers(lines.join('\n') + '\n'), expected.join('\n') + '\n');
});

test('the client end of connections held by this user is "own", in every address form', async (t) => {
  const forms = [
    { name: 'IPv4', listenHost: '127.0.0.1' },
    { name: 'IPv6', listenHost: '::1' },
    { name: 'IPv6 socket with a mapped IPv4 address', listenHost: '::', connectHost: '::ffff:127.0.0.1' },
  ];
  const owner = startOwner(t, program);
  for (const form of forms) {
    const pair = await connectPair(form);
    t.after(() => pair.close());
    assert.equal(await owner.ask(`${pair.clientEnd} ${pair.listenerEnd}`), 'own', form.name);
    const [ch, cp] = pair.clientEnd.split(' ');
    const [lh, lp] = pair.listenerEnd.split(' ');
    const dotted = (host) => host.replace(/^::ffff:/, '');
    const mapped = (host) => (host.includes(':') ? host : `::ffff:${host}`);
    assert.equal(await owner.ask(`${dotted(ch)} ${cp} ${dotted(lh)} ${lp}`), 'own', `${form.name}, dotted`);
    assert.equal(await owner.ask(`${mapped(ch)} ${cp} ${mapped(lh)} ${lp}`), 'own', `${form.name}, mapped`);
    assert.equal(await owner.ask(`${ch} ${cp} ${lh} ${Number(lp) ^ 1}`), 'none', `${form.name}, other port`);
  }
  const status = await owner.end();
  assert.deepEqual([status.code, status.rest, status.stderr], [0, '', '']);
});

test('the accepted socket\'s reversed ends do not answer for the client end', async (t) => {
  // The client closes its end; its half-closed socket belongs to no process
  // any more, while this process still holds the accepted socket.
  const pair = await connectPair({ allowHalfOpen: true });
  t.after(() => pair.close());
  const request = `${pair.clientEnd} ${pair.listenerEnd}`;
  const owner = startOwner(t, program);
  assert.equal(await owner.ask(request), 'own');
  pair.client.destroy();
  await new Promise((resolve) => pair.accepted.once('end', resolve));
  assert.equal(await owner.ask(request), 'none');
  assert.equal(await owner.ask(`${pair.listenerEnd} ${pair.clientEnd}`), 'own');
  assert.equal((await owner.end()).code, 0);
});

test('a listening socket matches its own end with the unspecified address, port 0', async (t) => {
  const pair = await connectPair({ listenHost: '0.0.0.0', connectHost: '127.0.0.1' });
  t.after(() => pair.close());
  const port = pair.server.address().port;
  assert.equal(await answers(
    `0.0.0.0 ${port} 0.0.0.0 0\n::ffff:0.0.0.0 ${port} 0.0.0.0 -0\n0.0.0.0 ${port} 0.0.0.0 1\n127.0.0.1 ${port} 0.0.0.0 0\n`),
  'own\nown\nnone\nnone\n');
});

test('a listener on :: serves both IP versions and matches in its IPv4 form; an IPv6-only one in its IPv6 form', async (t) => {
  const cases = [
    { ipv6Only: false, forms: { '0.0.0.0': 'own', '::': 'none' } },
    { ipv6Only: true, forms: { '0.0.0.0': 'none', '::': 'own' } },
  ];
  for (const { ipv6Only, forms } of cases) {
    const server = net.createServer().listen({ port: 0, host: '::', ipv6Only });
    await once(server, 'listening');
    t.after(() => server.close());
    const port = server.address().port;
    const requests = Object.keys(forms).map((host) => `${host} ${port} ${host} 0\n`).join('');
    const expected = Object.values(forms).map((answer) => `${answer}\n`).join('');
    assert.equal(await answers(requests), expected, `ipv6Only ${ipv6Only}`);
  }
});

// Every answer reads the sockets afresh: a question asked right after the
// listener resets the connection is answered as a program started then answers it.
test('after the peer resets a connection, the very next answer agrees with a fresh program\'s', async (t) => {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());
  const owner = startOwner(t, program);
  for (let round = 0; round < 3; round++) {
    const accepted = once(server, 'connection');
    const holder = await holdConnectionKept(t, keptHolder, '127.0.0.1', server.address().port);
    const [peer] = await accepted;
    const request = `${holder.end} 127.0.0.1 ${server.address().port}`;
    assert.equal(await owner.ask(request), 'own');
    peer.resetAndDestroy();
    assert.equal(await holder.nextLine(), 'reset');
    const next = await owner.ask(request);
    assert.equal(next, await answers(`${request}\n`).then((text) => text.trim()));
    assert.equal(next, 'none');
  }
  assert.equal((await owner.end()).code, 0);
});

// A Mac keeps a closed socket's ends with its IP version flags clear: the
// holder of an IPv6 connection still holds its ends after a reset, while an
// IPv4 socket's addresses then read as ::a.b.c.d, which no request names in
// that form. compat serves this under its control kept-ends.
test('after a reset, the answers a Mac gives: "own" for IPv6, "none" for IPv4', async (t) => {
  const env = { ...process.env, TESK_COMPAT_LIBPROC_CONTROLS: 'kept-ends' };
  for (const [host, answer] of [['127.0.0.1', 'none'], ['::1', 'own']]) {
    const server = net.createServer().listen(0, host);
    await once(server, 'listening');
    t.after(() => server.close());
    const port = server.address().port;
    const owner = startOwner(t, testBin('tesk-socket-owner-testing'), { env });
    const accepted = once(server, 'connection');
    const holder = await holdConnectionKept(t, keptHolder, host, port);
    const [peer] = await accepted;
    const request = `${holder.end} ${host} ${port}`;
    assert.equal(await owner.ask(request), 'own', host);
    peer.resetAndDestroy();
    assert.equal(await holder.nextLine(), 'reset');
    assert.equal(await owner.ask(request), answer, host);
    assert.equal((await owner.end()).code, 0);
  }
});

test('the remembered owner ending does not hide the next owner', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const port = pair.server.address().port;
  const owner = startOwner(t, program);
  const first = await holdConnection(t, '127.0.0.1', port);
  const firstRequest = `${first.end} 127.0.0.1 ${port}`;
  assert.equal(await owner.ask(firstRequest), 'own');
  await first.stop();
  assert.equal(await owner.ask(firstRequest), 'none');
  const second = await holdConnection(t, '127.0.0.1', port);
  assert.equal(await owner.ask(`${second.end} 127.0.0.1 ${port}`), 'own');
  assert.equal(await owner.ask(`${second.end} 127.0.0.1 ${port}`), 'own');
  assert.equal((await owner.end()).code, 0);
});

test('a connection whose client end only another user holds is "none"', { skip: !isRoot && notRootReason }, async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const port = pair.server.address().port;
  const copies = copyForAnyone([holderScript, program]);
  t.after(copies.cleanup);
  const [script, programCopy] = copies.paths;
  const theirs = await holdConnection(t, '127.0.0.1', port, nobody, script);
  const request = `${theirs.end} 127.0.0.1 ${port}`;
  // This process holds the accepted socket, with the two ends reversed.
  assert.equal(await answers(`${request}\n127.0.0.1 ${port} ${theirs.end}\n`), 'none\nown\n');

  // Run as that user, the program finds its process, and none of root's.
  const mine = await connectPair();
  t.after(() => mine.close());
  const owner = startOwner(t, programCopy, { ...nobody, cwd: '/' });
  assert.equal(await owner.ask(request), 'own');
  assert.equal(await owner.ask(`${mine.clientEnd} ${mine.listenerEnd}`), 'none');
  assert.equal((await owner.end()).code, 0);
});

// A process belongs to its effective user, as the system lists processes: one
// whose real user is nobody and whose effective user is root is root's, and
// one the other way round is not root's.
test('a connection is owned by the effective user of its holder, not the real one', { skip: !isRoot && notRootReason }, async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const port = pair.server.address().port;
  const copies = copyForAnyone([program]);
  t.after(copies.cleanup);
  const nobodyOwner = copies.paths[0];
  const cases = [
    { ids: [nobody.uid, 0], root: 'own', nobody: 'none' },
    { ids: [0, nobody.uid], root: 'none' },
  ];
  for (const c of cases) {
    const holder = await holdConnectionKept(t, keptHolder, '127.0.0.1', port, c.ids);
    const request = `${holder.end} 127.0.0.1 ${port}`;
    assert.equal(await answers(`${request}\n`), `${c.root}\n`, `root, holder ids ${c.ids}`);
    if (c.nobody) {
      const owner = startOwner(t, nobodyOwner, { ...nobody, cwd: '/' });
      assert.equal(await owner.ask(request), c.nobody, `nobody, holder ids ${c.ids}`);
      assert.equal((await owner.end()).code, 0);
    }
  }
});

test('a process list that cannot be read makes every answer "none"', async (t) => {
  const pair = await connectPair();
  t.after(() => pair.close());
  const request = `${pair.clientEnd} ${pair.listenerEnd}\nx\n`;
  const env = { ...process.env, TESK_COMPAT_LIBPROC_CONTROLS: 'list-fails' };
  const result = await run(testBin('tesk-socket-owner-testing'), [], { input: request, env });
  assert.deepEqual([result.code, result.stdout.toString(), result.stderr.length], [0, 'none\nerror malformed request\n', 0]);
});

// The remembered owner is trusted only while it is a process of this user: a
// holder that gives up root keeps its socket but is nobody's now.
test('a remembered owner that has changed its user id is not trusted', { skip: !isRoot && notRootReason }, async (t) => {
  const server = net.createServer((socket) => socket.on('error', () => {})).listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());
  const port = server.address().port;
  const holder = await holdConnectionKept(t, keptHolder, '127.0.0.1', port);
  const request = `${holder.end} 127.0.0.1 ${port}`;
  const owner = startOwner(t, program);
  assert.equal(await owner.ask(request), 'own');
  holder.tell(`user ${nobody.uid}`);
  assert.equal(await holder.nextLine(), `user ${nobody.uid}`);
  assert.equal(await owner.ask(request), 'none');
  assert.equal(await answers(`${request}\n`), 'none\n');
  assert.equal((await owner.end()).code, 0);
});

// When the caller has gone (or its output cannot take an answer) the program
// ends at once with status 0, though its standard input stays open, and says
// nothing on standard error. (A program that went on would wait for input for
// ever: the bound fails the test instead of hanging the suite.)
const ends = { timeout: 60000 };
test('an answer that cannot be written ends the program with status 0', ends, async (t) => {
  const outputs = [
    { name: 'standard output on /dev/full', open: () => openSync('/dev/full', 'w') },
    { name: 'a reader that has gone', open: () => 'pipe' },
  ];
  for (const output of outputs) {
    const stdout = output.open();
    const child = spawn(program, [], { stdio: ['pipe', stdout, 'pipe'] });
    t.after(() => stopChild(child));
    if (typeof stdout === 'number') closeSync(stdout);
    else child.stdout.destroy();
    const stderr = [];
    child.stderr.on('data', (d) => stderr.push(d));
    child.stdin.on('error', () => {});
    const ended = once(child, 'close');
    child.stdin.write('x\n');
    const [code, signal] = await ended;
    assert.deepEqual([code, signal, Buffer.concat(stderr).length], [0, null, 0], output.name);
    child.stdin.destroy();
  }
});

// A read error that no wait can mend ends the input: a directory as standard
// input gives no answers and status 0.
test('a standard input that cannot be read ends the program with status 0', ends, async (t) => {
  const input = openSync('/', 'r');
  t.after(() => closeSync(input));
  const child = spawn(program, [], { stdio: [input, 'pipe', 'pipe'] });
  t.after(() => stopChild(child));
  const out = [], err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  const [code, signal] = await once(child, 'close');
  assert.deepEqual([code, signal, Buffer.concat(out).length, Buffer.concat(err).length], [0, null, 0, 0]);
});
