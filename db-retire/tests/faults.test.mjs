// tesk-db-retire's failure paths, run by making one wrapped system call fail
// in the test build (test-bin/tesk-db-retire-faults.exe, the same sources with
// tests/support/win/fault_injection.h), and a sweep that fails each wrapped
// call of the main paths in turn. Real files, real runs under Wine; the
// outcome of every run is its exit status, its status words and the files
// left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir } from '../../tests/support/harness.mjs';
import * as wine from '../../tests/support/wine.mjs';
import { addTally, dbRetireCalls, emptyTally, holdsText, injectionMarks, sweep, sweepLine, withFault }
  from '../../tests/support/faults.mjs';

const skip = process.env.TESK_PRESET_SYSTEM !== 'Windows' && 'Windows build only';
const faulty = testBin('tesk-db-retire-faults.exe');
const rawSpawn = testBin('raw-spawn.exe');

const SIDES = ['-journal', '-wal', '-shm'];

// A database with a 4096-byte -wal and a -shm, in a folder of its own.
function database(t, sides = { '-wal': 4096, '-shm': 16 }, dir) {
  if (!dir) {
    const tmp = tempDir('db-faults');
    t.after(tmp.cleanup);
    dir = tmp.dir;
  }
  const db = path.join(dir, 'state.db');
  writeFileSync(db, 'SQLite format 3\0');
  for (const [suffix, size] of Object.entries(sides)) writeFileSync(db + suffix, Buffer.alloc(size, 0x5a));
  const present = () => ['', ...SIDES].filter((s) => existsSync(db + s));
  return { dir, db, win: wine.winPath(db), present };
}

function runFaulty(args, input, fault) {
  return withFault(fault, (env) => wine.runWithStatus(faulty, args, { input, env }));
}

test('the shipped program holds no trace of fault injection; the test build does', { skip }, () => {
  const shipped = readFileSync(bin('tesk-db-retire.exe'));
  for (const mark of injectionMarks) assert.ok(!holdsText(shipped, mark), `shipped tool holds ${mark}`);
  assert.ok(holdsText(readFileSync(faulty), 'TESK_FAULT'), 'the test build reads TESK_FAULT');
});

// Paths that only a failing call reaches, each with its outcome.
const paths = [
  { name: 'a -wal lookup that fails with another error than not-found refuses (7)',
    fault: ['GetFileAttributesExW', 1, 'ERROR_ACCESS_DENIED'], input: 'retire 4096\n',
    status: 7, stdout: 'locked\r\n', left: ['', '-wal', '-shm'] },
  { name: 'a -shm lookup that fails so refuses too (7)',
    fault: ['GetFileAttributesExW', 2, 'ERROR_SHARING_VIOLATION'], input: 'retire 4096\n',
    status: 7, stdout: 'locked\r\n', left: ['', '-wal', '-shm'] },
  { name: 'the second open failing is not eligible (4)',
    fault: ['CreateFileW', 2, 'ERROR_ACCESS_DENIED'], input: 'retire 4096\n',
    status: 4, stdout: '', left: ['', '-wal', '-shm'] },
  { name: 'the second handle\'s information failing is not eligible (4)',
    fault: ['GetFileInformationByHandle', 2, 'ERROR_INVALID_HANDLE'], input: 'retire 4096\n',
    status: 4, stdout: '', left: ['', '-wal', '-shm'] },
  { name: 'the second handle failing to close is not eligible (4)',
    fault: ['CloseHandle', 1, 'ERROR_INVALID_HANDLE'], input: 'retire 4096\n',
    status: 4, stdout: '', left: ['', '-wal', '-shm'] },
  { name: 'a "locked" that cannot be written: the tool goes on and retires',
    fault: ['WriteFile', 1, 'ERROR_NO_DATA'], input: 'retire 4096\n',
    status: 0, stdout: 'retired\r\n', left: [] },
  { name: 'a "retired" that cannot be written: the tool goes on and ends with 0',
    fault: ['WriteFile', 2, 'ERROR_NO_DATA'], input: 'retire 4096\n',
    status: 0, stdout: 'locked\r\n', left: [] },
  { name: 'an "eligible" that cannot be written: check mode still ends with 0',
    fault: ['WriteFile', 1, 'ERROR_NO_DATA'], input: '', check: true,
    status: 0, stdout: '', left: ['', '-wal', '-shm'] },
  { name: 'a -wal already gone counts as deleted (0)',
    fault: ['DeleteFileW', 1, 'ERROR_FILE_NOT_FOUND'], input: 'retire 4096\n',
    status: 0, stdout: 'locked\r\nretired\r\n', left: ['-wal'] },
  { name: 'a -wal whose folder is not found fails the retire (8)',
    fault: ['DeleteFileW', 1, 'ERROR_PATH_NOT_FOUND'], input: 'retire 4096\n',
    status: 8, stdout: 'locked\r\n', left: ['-wal', '-shm'] },
];

test('paths that only a failing system call reaches', { skip }, async (t) => {
  for (const c of paths) {
    await t.test(c.name, async (t) => {
      const { win, present } = database(t);
      const r = await runFaulty(c.check ? [win, '--check'] : [win], c.input, c.fault);
      assert.equal(r.struck, c.fault[0], 'the planned call failed');
      assert.equal(r.status, c.status);
      assert.equal(r.stdout.toString('latin1'), c.stdout);
      assert.equal(r.stderr.length, 0);
      assert.deepEqual(present(), c.left);
    });
  }
});

// The journal's lookup: only "file not found" and "path not found" say that
// there is none. Any other failure leaves a hot journal possible (on Windows a
// P of 252 to 255 units fits MAX_PATH while P-journal does not, and its lookup
// fails), so the tool refuses (7) and keeps every file. A 512-byte -journal,
// a 4096-byte -wal and a -shm beside the database, "retire 4096".
const journalLookups = [
  { journal: true, error: 'ERROR_ACCESS_DENIED' },
  { journal: true, error: 'ERROR_FILENAME_EXCED_RANGE' },
  { journal: true, error: 'ERROR_SHARING_VIOLATION' },
  { journal: true, error: 'ERROR_INVALID_PARAMETER' },
  { journal: false, error: 'ERROR_ACCESS_DENIED' },
  { journal: false, error: 'ERROR_FILE_NOT_FOUND', retired: true },
  { journal: false, error: 'ERROR_PATH_NOT_FOUND', retired: true },
];

test('a journal lookup that fails for another reason than not-found refuses (7)', { skip }, async (t) => {
  for (const c of journalLookups) {
    const what = `${c.journal ? 'a journal' : 'no journal'}, lookup failing with ${c.error}`;
    const sides = { ...(c.journal ? { '-journal': 512 } : {}), '-wal': 4096, '-shm': 16 };
    const { win, present } = database(t, sides);
    const kept = present();
    const r = await runFaulty([win], 'retire 4096\n', ['GetFileAttributesW', 1, c.error]);
    assert.equal(r.struck, 'GetFileAttributesW', what);
    assert.equal(r.status, c.retired ? 0 : 7, what);
    assert.equal(r.stdout.toString('latin1'), c.retired ? 'locked\r\nretired\r\n' : 'locked\r\n', what);
    assert.equal(r.stderr.length, 0, what);
    assert.deepEqual(present(), c.retired ? [] : kept, what);
  }
});

// A P so long that "-journal" no longer fits in 32768 units with its NUL
// (32760 units and more) refuses; one unit less is retired. P names the file
// through "." components (and an "x\\.." for an odd count), which the system
// drops, and the tool is started through raw-spawn's line file: its own
// command line must hold P.
function longPath(folder, units) {
  const rest = units - folder.length - 'state.db'.length;
  const odd = rest % 2 === 1 ? 'x\\..\\' : '';
  return folder + odd + '.\\'.repeat((rest - odd.length) / 2) + 'state.db';
}

// A default Windows 10 or 11 opens no path of MAX_PATH units or more without
// the \\?\ prefix for a program that does not declare itself long-path aware,
// as the tool does not: there the tool cannot open such a P and ends with 3,
// deleting nothing (db-retire/README.md). Wine opens it. The system is asked
// through file-open, which declares nothing either, with a P of 300 units
// that names `db`.
async function opensLongPaths(db) {
  const p = longPath(wine.winPath(path.dirname(db)) + '\\', 300);
  return (await wine.runWine(testBin('file-open.exe'), [p, 'a', 'rwd'])).stdout.toString().trim() === 'opened';
}

test('a side-file name that does not fit refuses (7)', { skip }, async (t) => {
  const hex = (text) => [...text].map((c) => c.charCodeAt(0).toString(16).padStart(4, '0')).join('');
  const refused = [3, '', ['', '-wal', '-shm']];
  const long = await opensLongPaths(database(t).db);
  for (const [units, status, stdout, left] of [
    long ? [32759, 0, 'locked\r\nretired\r\n', []] : [32759, ...refused],
    long ? [32760, 7, 'locked\r\n', ['', '-wal', '-shm']] : [32760, ...refused],
    long ? [32761, 7, 'locked\r\n', ['', '-wal', '-shm']] : [32761, ...refused],
  ]) {
    const { dir, present } = database(t);
    const p = longPath(wine.winPath(dir) + '\\', units);
    assert.equal(p.length, units);
    const lineFile = path.join(dir, 'line');
    writeFileSync(lineFile, hex(`t ${p}`));
    const r = await wine.runWithStatus(rawSpawn,
      [wine.winPath(bin('tesk-db-retire.exe')), '@' + wine.winPath(lineFile)], { input: 'retire 4096\n' });
    assert.equal(r.status, status, `${units} units: ${r.stderr}`);
    assert.equal(r.stdout.toString('latin1'), stdout, `${units} units`);
    assert.deepEqual(present(), left, `${units} units`);
  }
});

// What each failed call must lead to on the three main paths: retire (a
// 4096-byte -wal, a -shm, "retire 4096"), check mode, and letting go (an empty
// line). Keys are call#occurrence; a missing key is a call no path makes that
// often. ALL is every file kept.
const ALL = ['', '-wal', '-shm'];
const checks = {
  'CreateFileW#1': [3, '', ALL], 'CreateFileW#2': [4, '', ALL],
  'GetFinalPathNameByHandleW#1': [3, '', ALL],
  'GetFileInformationByHandle#1': [3, '', ALL], 'GetFileInformationByHandle#2': [4, '', ALL],
  'GetVolumePathNameW#1': [3, '', ALL], 'GetVolumeInformationByHandleW#1': [3, '', ALL],
  'GetDriveTypeW#1': [4, '', ALL], 'CompareStringOrdinal#1': [4, '', ALL],
  'CloseHandle#1': [4, '', ALL],
};
// Standard input is read a byte at a time, each read asking for the handle:
// a failure anywhere in the line ends the input there, which lets go.
function lineReads(input, firstHandle) {
  const reads = {};
  for (let i = 0; i < input.length; ++i) {
    reads[`GetStdHandle#${firstHandle + i}`] = [0, 'locked\r\n', ALL];
    reads[`ReadFile#${i + 1}`] = [0, 'locked\r\n', ALL];
  }
  return reads;
}
const RETIRE_LINE = 'retire 4096\n';
const expectations = {
  retire: {
    ...checks,
    ...lineReads(RETIRE_LINE, 2),
    // The held handle, marked for deletion, is not closed: the file goes as
    // the process ends, its side files stay.
    'CloseHandle#2': [8, 'locked\r\n', ['-wal', '-shm']],
    'GetStdHandle#1': [0, 'retired\r\n', []],
    [`GetStdHandle#${RETIRE_LINE.length + 2}`]: [0, 'locked\r\n', []],
    'WriteFile#1': [0, 'retired\r\n', []], 'WriteFile#2': [0, 'locked\r\n', []],
    // A journal that cannot be looked up may be there: nothing is deleted.
    'GetFileAttributesW#1': [7, 'locked\r\n', ALL],
    // A side file whose full path cannot be read is not looked up (the
    // journal's, the -wal's, the -shm's: 7) nor deleted (8).
    'GetFullPathNameW#1': [7, 'locked\r\n', ALL], 'GetFullPathNameW#2': [7, 'locked\r\n', ALL],
    'GetFullPathNameW#3': [7, 'locked\r\n', ALL],
    'GetFullPathNameW#4': [8, 'locked\r\n', ['-wal', '-shm']],
    'GetFullPathNameW#5': [8, 'locked\r\n', ['-shm']],
    'GetFileAttributesExW#1': [7, 'locked\r\n', ALL], 'GetFileAttributesExW#2': [7, 'locked\r\n', ALL],
    'SetFileInformationByHandle#1': [8, 'locked\r\n', ALL],
    'DeleteFileW#1': [8, 'locked\r\n', ['-wal', '-shm']], 'DeleteFileW#2': [8, 'locked\r\n', ['-shm']],
  },
  check: {
    ...checks,
    'CloseHandle#2': [5, 'eligible\r\n', ALL],
    'GetStdHandle#1': [0, '', ALL], 'WriteFile#1': [0, '', ALL],
  },
  letGo: {
    ...checks,
    ...lineReads('\n', 2),
    'CloseHandle#2': [5, 'locked\r\n', ALL],
    'GetStdHandle#1': [0, '', ALL], 'WriteFile#1': [0, '', ALL],
  },
};
const mainPaths = [
  { name: 'retire', args: [], input: RETIRE_LINE },
  { name: 'check', args: ['--check'], input: '' },
  { name: 'letGo', args: [], input: '\n' },
];

// With a hot journal beside the database, whatever single call fails, the
// tool deletes nothing and never says "retired".
function judgeHotJournal(r, files, check) {
  check('hot journal: no "retired"', !r.stdout.toString('latin1').includes('retired'));
  check('hot journal: nothing on stderr', r.stderr.length === 0);
  const present = files.present();
  check(`hot journal: files left ${present}`, present.join() === ['', ...SIDES].join());
}

function judgeByTable(mainPath, call, occurrence, r, files, check) {
  const expected = expectations[mainPath.name][`${call}#${occurrence}`];
  check(`${mainPath.name}: an outcome is known`, expected !== undefined);
  if (!expected) return;
  const [status, stdout, left] = expected;
  check(`${mainPath.name}: status ${r.status}, not ${status}`, r.status === status);
  check(`${mainPath.name}: stdout ${JSON.stringify(r.stdout.toString('latin1'))}`,
    r.stdout.toString('latin1') === stdout);
  check(`${mainPath.name}: nothing on stderr`, r.stderr.length === 0);
  const present = files.present();
  check(`${mainPath.name}: files left ${present}, not ${left}`, present.join() === left.join());
}

const HOT_JOURNAL = { '-journal': 512, '-wal': 4096, '-shm': 16 };

test('fault sweep: every wrapped call of the main paths fails in turn', { skip }, async (t) => {
  const total = emptyTally();
  const failedPerPath = {};
  const hotCallsFailed = new Set();
  for (const mainPath of [...mainPaths, { name: 'hotJournal', args: [], input: RETIRE_LINE }]) {
    const tmp = tempDir('db-sweep');
    t.after(tmp.cleanup);
    const hot = mainPath.name === 'hotJournal';
    let files;
    const tally = await sweep({
      calls: dbRetireCalls,
      run: async (env) => {
        files = database(t, hot ? HOT_JOURNAL : { '-wal': 4096, '-shm': 16 }, tmp.dir);
        return wine.runWithStatus(faulty, [files.win, ...mainPath.args], { input: mainPath.input, env });
      },
      judge: (call, occurrence, r, check) => {
        if (hot) {
          hotCallsFailed.add(call);
          judgeHotJournal(r, files, check);
        } else {
          judgeByTable(mainPath, call, occurrence, r, files, check);
        }
      },
    });
    addTally(total, tally);
    failedPerPath[mainPath.name] = tally.failed;
  }
  console.log(sweepLine('tesk-db-retire', total));
  assert.deepEqual(total.problems, []);
  // The table's paths reached every failure it names, and no other.
  for (const mainPath of mainPaths) {
    assert.equal(failedPerPath[mainPath.name], Object.keys(expectations[mainPath.name]).length, mainPath.name);
  }
  // The hot path reached the journal's lookup, the last check before deletion,
  // and the reading of its full path before it.
  assert.ok(hotCallsFailed.has('GetFileAttributesW'), 'the hot path failed the journal\'s lookup');
  assert.ok(hotCallsFailed.has('GetFullPathNameW'), 'the hot path failed the journal\'s full path');
});
