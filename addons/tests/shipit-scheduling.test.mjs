// tesk_shipit_scheduling loaded into a Node process beside a stand-in for the
// updater's SQRLShipItLauncher (the control module).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inFreshProcess } from './addon-process.mjs';

test('configure fails until the updater class exists, then installs once', async () => {
  const out = await inFreshProcess(async ({ control, load }) => {
    const shipit = load('shipit');
    const before = shipit.configure();
    const untouched = control.implementation('job').state;
    control.defineUpdater('object');
    const first = shipit.configure();
    const afterFirst = control.implementation('job');
    const second = shipit.configure();
    const afterSecond = control.implementation('job');
    // A replacement saved as its own original would call itself for ever.
    const call = control.callJobDictionary({ result: 'values', values: [{ Label: 'ShipIt' }], map: 'apply' });
    return { before, untouched, first, second, afterFirst, afterSecond, originalCalls: call.originalCalls };
  });
  assert.equal(out.before, false);
  assert.equal(out.untouched, 'absent');
  assert.equal(out.first, true);
  assert.equal(out.second, true);
  assert.equal(out.afterFirst.state, 'replaced');
  assert.deepEqual(out.afterSecond, out.afterFirst);
  assert.equal(out.originalCalls, 1);
});

test('every job dictionary that map: hands over comes out interactive, the rest unchanged', async () => {
  // The third value is a mutable dictionary, which counts as a dictionary too.
  const values = [
    { Label: 'com.tesk.ShipIt', ProgramArguments: ['/Applications/Tesk.app/ShipIt', '--install'], MachServices: { 'com.tesk.ShipIt': 'yes' } },
    { Label: 'com.tesk.ShipIt', ProcessType: 'Background' },
    { Label: 'com.tesk.ShipIt', Nested: { ProcessType: 'Standard' } },
    {},
    'not a dictionary',
    ['an', 'array'],
  ];
  const out = await inFreshProcess(async ({ control, load }, values) => {
    control.defineUpdater('object');
    const call = { result: 'values', values, map: 'apply', mutableAt: [2] };
    const before = control.callJobDictionary(call);
    const installed = load('shipit').configure();
    const after = control.callJobDictionary(call);
    return { before, installed, after };
  }, { args: values });

  // Nothing changes before the install.
  assert.deepEqual(out.before.values, values);
  assert.deepEqual(out.before.sameAsInput, values.map(() => true));

  assert.equal(out.installed, true);
  const { after } = out;
  assert.equal(after.returnedValues, true);
  assert.equal(after.originalCalls, 1);
  assert.deepEqual(after.values, [
    { ...values[0], ProcessType: 'Interactive' },
    { ...values[1], ProcessType: 'Interactive' },
    { ...values[2], ProcessType: 'Interactive' },
    { ProcessType: 'Interactive' },
    values[4],
    values[5],
  ]);
  // Dictionaries come out as new objects holding the very same other entries;
  // the other values are passed on as they are; no input is changed.
  assert.deepEqual(after.sameAsInput, [false, false, false, false, true, true]);
  assert.deepEqual(after.entriesShared.slice(0, 4), [true, true, true, true]);
  assert.deepEqual(after.inputsAfter, values);
});

test('a result that does not answer map: is returned as it is', async () => {
  const job = { Label: 'com.tesk.ShipIt', ProcessType: 'Background' };
  const out = await inFreshProcess(async ({ control, load }, job) => {
    control.defineUpdater('object');
    const installed = load('shipit').configure();
    return {
      installed,
      dictionary: control.callJobDictionary({ result: 'dictionary', values: [job] }),
      nothing: control.callJobDictionary({ result: 'nil' }),
    };
  }, { args: job });
  assert.equal(out.installed, true);
  assert.equal(out.dictionary.returnedSameObject, true);
  assert.deepEqual(out.dictionary.returned, job);
  assert.equal(out.nothing.returnedSameObject, true);
  assert.equal(out.nothing.returned, null);
  assert.equal(out.nothing.originalCalls, 1);
});

test('exception objects never escape the replacement; C++ exceptions pass through', async () => {
  const values = [{ Label: 'copy fails' }, { Label: 'copies' }];
  const out = await inFreshProcess(async ({ control, load }, values) => {
    control.defineUpdater('object');
    load('shipit').configure();
    return {
      mapRaises: control.callJobDictionary({ result: 'values', values, map: 'raise-object' }),
      copyRaises: control.callJobDictionary({ result: 'values', values, map: 'apply', raisingCopyAt: [0] }),
      foreign: control.callJobDictionary({ result: 'values', values, map: 'raise-foreign' }),
      afterForeign: control.callJobDictionary({ result: 'values', values, map: 'apply' }),
    };
  }, { args: values });
  // map: raising gives back the updater's own result.
  assert.equal(out.mapRaises.foreignException, false);
  assert.equal(out.mapRaises.returnedSameObject, true);
  assert.deepEqual(out.mapRaises.values, values);
  // A dictionary that cannot be copied passes unchanged; the others are mapped.
  assert.deepEqual(out.copyRaises.sameAsInput, [true, false]);
  assert.deepEqual(out.copyRaises.values, [values[0], { ...values[1], ProcessType: 'Interactive' }]);
  // A C++ exception reaches the caller, and the process goes on working.
  assert.equal(out.foreign.foreignException, true);
  assert.deepEqual(out.afterForeign.values, values.map((v) => ({ ...v, ProcessType: 'Interactive' })));
});

// "none": the updater class is there, without the method.
for (const [signature, state] of [['parameter', 'original'], ['non-object', 'original'], ['named-object', 'original'],
  ['block', 'original'], ['none', 'absent']]) {
  test(`a shipItJobDictionary of another shape (${signature}) is left alone`, async () => {
    const out = await inFreshProcess(async ({ control, load }, signature) => {
      const defined = control.defineUpdater(signature);
      const shipit = load('shipit');
      return { defined, configure: [shipit.configure(), shipit.configure()], state: control.implementation('job').state };
    }, { args: signature });
    assert.deepEqual(out, { defined: true, configure: [false, false], state });
  });
}

// The replacement's job dictionaries belong to the caller's autorelease pool:
// once the pool has drained, no copy is left alive.
test('the rewritten job dictionaries live no longer than the caller\'s pool', async () => {
  const out = await inFreshProcess(async ({ control, load }) => {
    control.defineUpdater('object');
    const call = { result: 'values', values: [{ Label: 'one' }, { Label: 'two' }], map: 'apply', countedAt: [0, 1] };
    const before = control.callJobDictionary(call);
    const liveBefore = control.liveCopies();
    const installed = load('shipit').configure();
    const after = [control.callJobDictionary(call), control.callJobDictionary(call)];
    return { liveBefore, installed, sameBefore: before.sameAsInput, sameAfter: after.map((a) => a.sameAsInput),
      types: after.map((a) => a.values.map((v) => v.ProcessType)), live: control.liveCopies() };
  });
  assert.deepEqual(out, {
    liveBefore: 0, installed: true, sameBefore: [true, true], sameAfter: [[false, false], [false, false]],
    types: [['Interactive', 'Interactive'], ['Interactive', 'Interactive']], live: 0,
  });
});

// Worker threads and the main thread call configure at the same moment, in
// many fresh processes: one install each, whose saved original is the
// updater's own method (a replacement saved as its own original would call
// itself until the stack runs out).
test('configure called on many threads at once installs once, over the true original', async () => {
  const scenario = async ({ control, load, paths }) => {
    const { Worker } = await import('node:worker_threads');
    control.defineUpdater('object');
    const gate = new Int32Array(new SharedArrayBuffer(8)); // [released, workers at the gate]
    const code = "const { workerData, parentPort } = require('node:worker_threads');" +
      'const addon = require(workerData.path);' +
      'const gate = new Int32Array(workerData.gate);' +
      'Atomics.add(gate, 1, 1); Atomics.notify(gate, 1);' +
      'Atomics.wait(gate, 0, 0);' +
      'parentPort.postMessage(addon.configure());';
    const workers = Array.from({ length: 8 }, () =>
      new Worker(code, { eval: true, execArgv: [], workerData: { path: paths.shipit, gate: gate.buffer } }));
    const results = workers.map((worker) => new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    }));
    const shipit = load('shipit');
    for (let at = Atomics.load(gate, 1); at < workers.length; at = Atomics.load(gate, 1)) {
      await Atomics.waitAsync(gate, 1, at).value;
    }
    Atomics.store(gate, 0, 1);
    Atomics.notify(gate, 0);
    const main = shipit.configure();
    const configured = [main, ...(await Promise.all(results))];
    const call = control.callJobDictionary({ result: 'values', values: [{ Label: 'ShipIt' }], map: 'apply' });
    return { configured, originalCalls: call.originalCalls, processType: call.values[0].ProcessType,
      state: control.implementation('job').state };
  };
  const runs = await Promise.all(Array.from({ length: 16 }, () => inFreshProcess(scenario)));
  for (const out of runs) {
    assert.deepEqual(out, { configured: Array(9).fill(true), originalCalls: 1, processType: 'Interactive', state: 'replaced' });
  }
});
