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

for (const signature of ['parameter', 'non-object', 'named-object', 'block']) {
  test(`a shipItJobDictionary of another shape (${signature}) is left alone`, async () => {
    const out = await inFreshProcess(async ({ control, load }, signature) => {
      const defined = control.defineUpdater(signature);
      const shipit = load('shipit');
      return { defined, configure: [shipit.configure(), shipit.configure()], state: control.implementation('job').state };
    }, { args: signature });
    assert.deepEqual(out, { defined: true, configure: [false, false], state: 'original' });
  });
}
