// tesk-db-retire under Wine, driven as the desktop application drives it: real
// files on the build tree's file system, a real second process (file-open) that
// holds the database, status words read as bytes, full exit statuses through the
// exit probe. All runs share the build's one Wine prefix, so share modes hold
// between the tool and the helper.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, linkSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tempDir } from '../../tests/support/harness.mjs';
import * as wine from '../../tests/support/wine.mjs';
import { converse, fileOpen, holdFile, shortName, tool } from './session.mjs';

const skip = process.env.TESK_PRESET_SYSTEM !== 'Windows' && 'Windows build only';

const LOCKED = Buffer.from('locked\r\n');
const RETIRED = Buffer.from('locked\r\nretired\r\n');
const ELIGIBLE = Buffer.from('eligible\r\n');
const NOTHING = Buffer.alloc(0);

// A database file with the side files that `sides` names: a number is a file of
// that many bytes, 'dir' a directory. Returns the paths and which files exist.
function database(t, sides = {}) {
  const { dir, cleanup } = tempDir('db-retire');
  t.after(cleanup);
  const db = path.join(dir, 'state.db');
  writeFileSync(db, 'SQLite format 3\0');
  for (const [suffix, kind] of Object.entries(sides)) {
    if (kind === 'dir') mkdirSync(db + suffix);
    else writeFileSync(db + suffix, Buffer.alloc(kind, 0x5a));
  }
  const present = () => ['', '-journal', '-wal', '-shm'].filter((s) => existsSync(db + s));
  return { dir, db, win: wine.winPath(db), present };
}

function retireRun(args, input) {
  return wine.runWithStatus(tool, args, { input });
}

test('a wrong command line does nothing and says nothing (2)', { skip }, async (t) => {
  const { win, present } = database(t);
  for (const args of [[], [win, win, win], [win, '--CHECK'], [win, '--Check'], ['--check', win],
    [win, '--check', '--check'], [win, '']]) {
    const r = await retireRun(args, 'retire 0\n');
    assert.equal(r.status, 2, JSON.stringify(args));
    assert.deepEqual(r.stdout, NOTHING, JSON.stringify(args));
    assert.deepEqual(r.stderr, NOTHING, JSON.stringify(args));
  }
  assert.deepEqual(present(), ['']);
});

test('a file that cannot be opened or is not eligible ends without output', { skip }, async (t) => {
  const { dir, win } = database(t);
  mkdirSync(path.join(dir, 'folder.db'));
  writeFileSync(path.join(dir, 'linked.db'), 'x');
  linkSync(path.join(dir, 'linked.db'), path.join(dir, 'second-name.db'));
  const cases = [
    { name: 'missing file', file: path.join(dir, 'missing.db'), status: 3 },
    { name: 'missing folder on the way', file: path.join(dir, 'nowhere', 'a.db'), status: 3 },
    { name: 'directory', file: path.join(dir, 'folder.db'), status: 3 },
    { name: 'second hard link', file: path.join(dir, 'linked.db'), status: 4 },
  ];
  for (const c of cases) {
    for (const mode of [[], ['--check']]) {
      const r = await retireRun([wine.winPath(c.file), ...mode], 'retire 1\n');
      assert.equal(r.status, c.status, `${c.name} ${mode}`);
      assert.deepEqual(r.stdout, NOTHING, `${c.name} ${mode}`);
      assert.deepEqual(r.stderr, NOTHING, `${c.name} ${mode}`);
    }
  }
  assert.ok(existsSync(path.join(dir, 'linked.db')) && existsSync(path.join(dir, 'second-name.db')));
  // The eligible file beside them, for contrast.
  assert.deepEqual((await retireRun([win, '--check'])).stdout, ELIGIBLE);
});

test('a symbolic link ends with 4', {
  skip: 'only real Windows can check: Wine opens the target of a Unix symbolic link, ' +
    'which has no reparse point (tests/support/WINE.md)',
}, () => {});

test('a file that another process reads or writes: retire 6, check eligible', { skip }, async (t) => {
  for (const access of ['r', 'w', 'rw']) {
    const { win, db, present } = database(t, { '-wal': 0 });
    const holder = await holdFile(wine, db, access, 'rwd');
    try {
      const retire = await retireRun([win], 'retire 0\n');
      assert.equal(retire.status, 6, `held for ${access}`);
      assert.deepEqual(retire.stdout, NOTHING);
      const check = await retireRun([win, '--check']);
      assert.equal(check.status, 0, `check while held for ${access}`);
      assert.deepEqual(check.stdout, ELIGIBLE);
    } finally {
      await holder.release();
    }
    assert.deepEqual(present(), ['', '-wal']);
  }
});

// A holder that shares nothing keeps out every open that asks for data access,
// but not one that asks only for attributes: retire mode (read access) ends
// with 6, check mode (attributes only) still says "eligible".
test('a holder that shares nothing: retire 6, check eligible', { skip }, async (t) => {
  const { win, db, present } = database(t, { '-wal': 0 });
  const holder = await holdFile(wine, db, 'r', 'none');
  try {
    const retire = await retireRun([win], 'retire 0\n');
    assert.equal(retire.status, 6);
    assert.deepEqual(retire.stdout, NOTHING);
    const check = await retireRun([win, '--check']);
    assert.equal(check.status, 0);
    assert.deepEqual(check.stdout, ELIGIBLE);
  } finally {
    await holder.release();
  }
  assert.deepEqual(present(), ['', '-wal']);
});

// Opens that ask for neither reading nor writing leave the retire-mode open
// free: the tool holds the file and says "locked".
test('a file that another process has open without read or write access can be held', { skip }, async (t) => {
  for (const access of ['a', 'none', 'd', 'ad']) {
    const { win, db, present } = database(t);
    const holder = await holdFile(wine, db, access, 'rwd');
    try {
      const r = await retireRun([win], '');
      assert.equal(r.status, 0, `held with access ${access}`);
      assert.deepEqual(r.stdout, LOCKED, `held with access ${access}`);
    } finally {
      await holder.release();
    }
    assert.deepEqual(present(), ['']);
  }
});

test('while the tool holds the file, only opens without read or write access succeed', { skip }, async (t) => {
  const { win, db, present } = database(t);
  const session = converse(wine, tool, [win]);
  assert.deepEqual(await session.waitFor('\n'), LOCKED);
  const attempts = [
    { access: 'r', share: 'rwd', said: 'error 32' },
    { access: 'w', share: 'rwd', said: 'error 32' },
    { access: 'rw', share: 'rwd', said: 'error 32' },
    { access: 'a', share: 'rwd', said: 'opened' },
    { access: 'none', share: 'rwd', said: 'opened' },
  ];
  for (const a of attempts) {
    const r = await wine.runWine(fileOpen, [wine.winPath(db), a.access, a.share]);
    assert.equal(r.stdout.toString().trim(), a.said, `open for ${a.access}`);
  }
  // Standard input closed right after "locked": let go, nothing deleted.
  const r = await session.finish();
  assert.equal(r.status, 0);
  assert.deepEqual(r.stdout, LOCKED);
  assert.deepEqual(present(), ['']);
  assert.equal((await wine.runWine(fileOpen, [win, 'rw', 'none'])).stdout.toString().trim(), 'opened');
});

test('check mode excludes nobody and keeps the file', { skip }, async (t) => {
  const { win, present } = database(t, { '-wal': 7, '-journal': 1 });
  const r = await retireRun([win, '--check'], 'retire 7\n');
  assert.equal(r.status, 0);
  assert.deepEqual(r.stdout, ELIGIBLE);
  assert.deepEqual(r.stderr, NOTHING);
  assert.deepEqual(present(), ['', '-journal', '-wal']);
});

const longZeros = (count) => 'retire ' + '0'.repeat(count) + '7\n';
const I64_MAX = '9223372036854775807';

// Each retire conversation: the side files, the caller's input, the status,
// the bytes on standard output and the files left afterwards.
const conversations = [
  { name: 'N = 4096 with a 4096-byte -wal and a -shm', sides: { '-wal': 4096, '-shm': 32768 },
    input: 'retire 4096\n', status: 0, stdout: RETIRED, left: [] },
  { name: 'CR LF ends the line too', sides: { '-wal': 4096 },
    input: 'retire 4096\r\n', status: 0, stdout: RETIRED, left: [] },
  { name: 'N = 0 with no side files', sides: {},
    input: 'retire 0\n', status: 0, stdout: RETIRED, left: [] },
  { name: 'N = 0 with an empty -wal', sides: { '-wal': 0 },
    input: 'retire 0\n', status: 0, stdout: RETIRED, left: [] },
  { name: 'N = 0 against a 4096-byte -wal', sides: { '-wal': 4096, '-shm': 10 },
    input: 'retire 0\n', status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: 'N = 0 against a 1-byte -wal', sides: { '-wal': 1 },
    input: 'retire 0\n', status: 7, stdout: LOCKED, left: ['', '-wal'] },
  { name: 'N = 4097 against 4096 bytes', sides: { '-wal': 4096, '-shm': 10 },
    input: 'retire 4097\n', status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: 'an empty -journal', sides: { '-journal': 0, '-wal': 5 },
    input: 'retire 5\n', status: 7, stdout: LOCKED, left: ['', '-journal', '-wal'] },
  { name: 'a -journal with content', sides: { '-journal': 512 },
    input: 'retire 0\n', status: 7, stdout: LOCKED, left: ['', '-journal'] },
  { name: 'a -journal directory', sides: { '-journal': 'dir' },
    input: 'retire 0\n', status: 7, stdout: LOCKED, left: ['', '-journal'] },
  { name: 'a -shm directory', sides: { '-wal': 3, '-shm': 'dir' },
    input: 'retire 3\n', status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: 'a -wal directory', sides: { '-wal': 'dir' },
    input: 'retire 0\n', status: 7, stdout: LOCKED, left: ['', '-wal'] },
  { name: 'N = 9223372036854775807 is a size', sides: { '-shm': 1 },
    input: `retire ${I64_MAX}\n`, status: 0, stdout: RETIRED, left: [] },
  { name: 'N = 9223372036854775807 against 4096 bytes', sides: { '-wal': 4096 },
    input: `retire ${I64_MAX}\n`, status: 7, stdout: LOCKED, left: ['', '-wal'] },
  { name: 'a 63-byte line with leading zeros', sides: { '-wal': 7 },
    input: longZeros(54), status: 0, stdout: RETIRED, left: [] },
];

// Lines that let go: status 0, "locked" only, every file kept. The side files
// match N = 12, so only the line decides.
const letGoLines = [
  ['a minus sign', 'retire -12\n'],
  ['digits then letters', 'retire 12abc\n'],
  ['a trailing space', 'retire 12 \n'],
  ['two spaces', 'retire  12\n'],
  ['the word in capitals', 'RETIRE 12\n'],
  ['no line end', 'retire 12'],
  ['a lone CR', 'retire 12\r'],
  ['no digits', 'retire \n'],
  ['another word', 'release 12\n'],
  ['an empty line', '\n'],
  ['no input at all', ''],
  ['one more than the largest size', 'retire 9223372036854775808\n'],
  ['a line longer than 63 bytes', longZeros(55)],
];

test('retire conversations', { skip }, async (t) => {
  for (const c of conversations) {
    await t.test(c.name, async (t) => {
      const { win, present } = database(t, c.sides);
      const r = await retireRun([win], c.input);
      assert.equal(r.status, c.status);
      assert.deepEqual(r.stdout, c.stdout, r.stdout.toString('latin1'));
      assert.deepEqual(r.stderr, NOTHING);
      assert.deepEqual(present(), c.left);
    });
  }
});

// The program is not long-path aware. On Windows a P of 252 to 255 units
// without a \\?\ prefix fits MAX_PATH while P-journal does not, so the
// journal's lookup fails; the tool must refuse beside the hot journal all the
// same. Wine enforces no MAX_PATH (tests/support/WINE.md), so there the
// journal is simply found.
test('a hot journal whose name passes MAX_PATH refuses (7)', { skip }, async (t) => {
  for (const units of [252, 255]) {
    const { dir, cleanup } = tempDir('db-retire');
    t.after(cleanup);
    const folder = wine.winPath(dir) + '\\';
    const name = 'd'.repeat(units - folder.length - '.db'.length) + '.db';
    assert.ok(name.length > '.db'.length, `the build folder leaves room for ${units} units`);
    const db = path.join(dir, name);
    writeFileSync(db, 'SQLite format 3\0');
    for (const [suffix, size] of [['-journal', 512], ['-wal', 4096], ['-shm', 16]]) {
      writeFileSync(db + suffix, Buffer.alloc(size, 0x5a));
    }
    const r = await retireRun([folder + name], 'retire 4096\n');
    assert.equal((folder + name).length, units);
    assert.equal(r.status, 7, `${units} units`);
    assert.deepEqual(r.stdout, LOCKED, `${units} units`);
    const left = ['', '-journal', '-wal', '-shm'].filter((s) => existsSync(db + s));
    assert.deepEqual(left, ['', '-journal', '-wal', '-shm'], `${units} units`);
  }
});

// A database 'state.db' whose full path is `units` units long, its side files
// as `sides` says, in folders made deep enough (none of more than 200 units).
function databaseAt(t, units, sides) {
  const { dir, cleanup } = tempDir('db-retire');
  t.after(cleanup);
  const name = 'state.db';
  let folder = dir;
  // The units that folders ("\\" and a name each) must add.
  let rest = units - wine.winPath(dir).length - 1 - name.length;
  assert.ok(rest >= 0 && rest !== 1, `a full path of ${units} units can be made under ${dir}`);
  while (rest > 0) {
    let length = Math.min(rest - 1, 200);
    if (rest - length - 1 === 1) length -= 1;
    folder = path.join(folder, 'f'.repeat(length));
    rest -= length + 1;
  }
  mkdirSync(folder, { recursive: true });
  const db = path.join(folder, name);
  writeFileSync(db, 'SQLite format 3\0');
  for (const [suffix, size] of Object.entries(sides)) writeFileSync(db + suffix, Buffer.alloc(size, 0x5a));
  const present = () => ['', '-journal', '-wal', '-shm'].filter((s) => existsSync(db + s));
  return { folder, win: wine.winPath(db), present };
}

// Names near MAX_PATH. The program is not long-path aware: on Windows a name
// without the \\?\ prefix whose full path passes MAX_PATH (259 units and the
// NUL) is "path not found" whether the file is there or not. So a side file
// whose full path passes it cannot be shown absent: the tool refuses (7) and
// keeps every file, journal or none. P-journal is the longest side name, so a
// full path of P of 251 units is the longest that can be retired. A relative
// P counts with the current folder, as the system resolves it; a \\?\ name is
// looked up as it is (under Wine only up to a final path of 267 units,
// tests/support/WINE.md, so the case stays below). Wine enforces no MAX_PATH:
// the tool's own reckoning is what these cases see, on Wine as on Windows.
const NO_JOURNAL = { '-wal': 4096, '-shm': 16 };
const nearMaxPath = [
  { name: '251 units, no journal', units: 251, status: 0, stdout: RETIRED, left: [] },
  { name: '252 units, no journal', units: 252, status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: '255 units, no journal', units: 255, status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: '251 units, relative', units: 251, relative: true, status: 0, stdout: RETIRED, left: [] },
  { name: '252 units, relative, from a deep current folder', units: 252, relative: true,
    status: 7, stdout: LOCKED, left: ['', '-wal', '-shm'] },
  { name: '255 units after \\\\?\\, no journal', units: 255, prefix: true,
    status: 0, stdout: RETIRED, left: [] },
  { name: '255 units after \\\\?\\, a journal', units: 255, prefix: true,
    sides: { '-journal': 512, ...NO_JOURNAL }, status: 7, stdout: LOCKED,
    left: ['', '-journal', '-wal', '-shm'] },
];

test('a side file whose full path passes MAX_PATH cannot be shown absent (7)', { skip }, async (t) => {
  for (const c of nearMaxPath) {
    const { folder, win, present } = databaseAt(t, c.units, c.sides ?? NO_JOURNAL);
    assert.equal(win.length, c.units, c.name);
    const p = c.relative ? 'state.db' : (c.prefix ? '\\\\?\\' : '') + win;
    const cwd = c.relative ? folder : undefined;
    const r = await wine.runWithStatus(tool, [p], { input: 'retire 4096\n', cwd });
    assert.equal(r.status, c.status, c.name);
    assert.deepEqual(r.stdout, c.stdout, c.name);
    assert.deepEqual(r.stderr, NOTHING, c.name);
    assert.deepEqual(present(), c.left, c.name);
  }
});

test('lines that let go of the file', { skip }, async (t) => {
  for (const [name, input] of letGoLines) {
    await t.test(name, async (t) => {
      const { win, present } = database(t, { '-wal': 12, '-shm': 12 });
      const r = await retireRun([win], input);
      assert.equal(r.status, 0);
      assert.deepEqual(r.stdout, LOCKED);
      assert.deepEqual(present(), ['', '-wal', '-shm']);
    });
  }
});

test('the caller answers after "locked" and may wait before it does', { skip }, async (t) => {
  const { win, present } = database(t, { '-wal': 4096 });
  const session = converse(wine, tool, [win]);
  assert.deepEqual(await session.waitFor('locked\r\n'), LOCKED);
  assert.deepEqual(present(), ['', '-wal']);
  session.write('retire ');
  session.write('4096');
  session.write('\n');
  // The tool reads its one line and finishes without waiting for the end of input.
  assert.deepEqual(await session.waitFor('retired\r\n'), RETIRED);
  const r = await session.finish();
  assert.equal(r.status, 0);
  assert.deepEqual(present(), []);
});

test('a relative path names the side files as written', { skip }, async (t) => {
  const { dir, present } = database(t, { '-wal': 9, '-shm': 1 });
  const r = await wine.runWithStatus(tool, ['state.db'], { input: 'retire 9\n', cwd: dir });
  assert.equal(r.status, 0);
  assert.deepEqual(r.stdout, RETIRED);
  assert.deepEqual(present(), []);
});

// The \\?\ form, which a caller uses for a path beyond MAX_PATH
// (db-retire/README.md, "Long paths"), names the side files in that form too.
test('a P in the \\?\ form is checked and retired with its side files', { skip }, async (t) => {
  for (const [sides, status, stdout, left] of [
    [{ '-wal': 4096, '-shm': 8 }, 0, RETIRED, []],
    [{ '-journal': 1, '-wal': 4096 }, 7, LOCKED, ['', '-journal', '-wal']],
  ]) {
    const { win, present } = database(t, sides);
    const r = await retireRun([`\\\\?\\${win}`], 'retire 4096\n');
    assert.equal(r.status, status, JSON.stringify(sides));
    assert.deepEqual(r.stdout, stdout, JSON.stringify(sides));
    assert.deepEqual(present(), left, JSON.stringify(sides));
  }
});

test('a read-only database file is not deleted (8)', { skip }, async (t) => {
  const { db, win, present } = database(t, { '-wal': 1 });
  // The plain disposition class leaves the system's read-only rule in force.
  const attrib = await wine.runWine('C:\\windows\\system32\\attrib.exe', ['+r', win]);
  assert.equal(attrib.code, 0, 'attrib +r');
  const r = await retireRun([win], 'retire 1\n');
  assert.equal(r.status, 8);
  assert.deepEqual(r.stdout, LOCKED);
  assert.deepEqual(present(), ['', '-wal']);
  assert.ok(existsSync(db));
});

test('check mode on a read-only database file says "eligible"', { skip }, async (t) => {
  const { win, present } = database(t);
  const attrib = await wine.runWine('C:\\windows\\system32\\attrib.exe', ['+r', win]);
  assert.equal(attrib.code, 0, 'attrib +r');
  const r = await retireRun([win, '--check']);
  assert.equal(r.status, 0);
  assert.deepEqual(r.stdout, ELIGIBLE);
  assert.deepEqual(present(), ['']);
});

test('a side file that cannot be deleted ends with 8 after the database is gone', { skip }, async (t) => {
  // Another process holds the side file without FILE_SHARE_DELETE, so
  // DeleteFileW fails with a sharing violation; nothing is restored.
  const cases = [
    { held: '-wal', left: ['-wal', '-shm'] },
    { held: '-shm', left: ['-shm'] },
  ];
  for (const c of cases) {
    const { db, win, present } = database(t, { '-wal': 16, '-shm': 16 });
    const holder = await holdFile(wine, db + c.held, 'r', 'rw');
    try {
      const r = await retireRun([win], 'retire 16\n');
      assert.equal(r.status, 8, `${c.held} held`);
      assert.deepEqual(r.stdout, LOCKED);
    } finally {
      await holder.release();
    }
    assert.deepEqual(present(), c.left, `${c.held} held`);
  }
});

// Windows opens a file under names other than its own: trailing dots and spaces
// of the last name are dropped, and an 8.3 short name names the long one. The
// side files of such a P would be looked for under the wrong name, so a hot
// journal beside the real name would go unseen and outlive the database. The
// tool refuses any P whose last name is not the file's own (4), in both modes,
// and deletes nothing.
// Each case names `file` by the path `p`: both modes end with 4 and every file
// (the database and its three side files) stays.
async function expectRefusedByOtherName(cases) {
  const sides = ['-journal', '-wal', '-shm'];
  for (const c of cases) {
    for (const mode of [[], ['--check']]) {
      const files = [c.file, ...sides.map((s) => c.file + s)];
      writeFileSync(c.file, 'SQLite format 3\0');
      writeFileSync(c.file + '-journal', Buffer.alloc(512, 0x4a));
      writeFileSync(c.file + '-wal', Buffer.alloc(4096, 0x57));
      writeFileSync(c.file + '-shm', Buffer.alloc(32768, 0x53));
      const r = await retireRun([c.p, ...mode], 'retire 4096\n');
      assert.equal(r.status, 4, `${c.name} ${mode}`);
      assert.deepEqual(r.stdout, NOTHING, `${c.name} ${mode}`);
      assert.deepEqual(files.filter((f) => !existsSync(f)), [], `${c.name} ${mode}`);
    }
  }
  // The same files named plainly, in another letter case, are retired as before
  // once the journal is gone.
  for (const file of new Set(cases.map((c) => c.file))) {
    rmSync(file + '-journal');
    const p = wine.winPath(path.join(path.dirname(file), path.basename(file).toUpperCase()));
    const r = await retireRun([p], 'retire 4096\n');
    assert.equal(r.status, 0, p);
    assert.deepEqual(r.stdout, RETIRED, p);
    assert.deepEqual(sides.concat('').filter((s) => existsSync(file + s)), [], p);
  }
}

test('a path that names the file by another name ends with 4 and keeps every file', { skip }, async (t) => {
  const { dir, cleanup } = tempDir('db-retire');
  t.after(cleanup);
  const plain = wine.winPath(path.join(dir, 'state.db'));
  const file = path.join(dir, 'state.db');
  await expectRefusedByOtherName([
    { name: 'a trailing dot', file, p: plain + '.' },
    { name: 'a trailing space', file, p: plain + ' ' },
    { name: 'a dot and a space and a dot', file, p: plain + '. .' },
  ]);
});

// A volume with 8.3 names turned off (as on the hosted Windows runners) has no
// short name to give: GetShortPathNameW hands back the long name.
test('the 8.3 short name ends with 4 and keeps every file', { skip }, async (t) => {
  const { dir, cleanup } = tempDir('db-retire');
  t.after(cleanup);
  const long = path.join(dir, 'long-database-name.sqlite');
  writeFileSync(long, 'SQLite format 3\0');
  const short = await shortName(wine, long);
  if (path.win32.basename(short).toLowerCase() === 'long-database-name.sqlite') {
    t.skip('this volume makes no 8.3 names: GetShortPathNameW gives back the long name');
    return;
  }
  await expectRefusedByOtherName([{ name: 'the 8.3 short name', file: long, p: short }]);
});
