// An installed replacement lives as long as the process, and so must the
// module that holds it. Node unloads a module (dlclose) when the last
// environment that loaded it ends; on macOS dyld then unmaps a bundle of
// Objective-C code. These tests load the modules built without -z nodelete,
// where nothing but the install procedure keeps them loaded, into a worker
// thread that ends, and then call the replaced method from the main thread.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { command, inFreshProcess, keyDown, numericPad, paths } from './addon-process.mjs';

const events = {
  deadKey: { type: keyDown, modifierFlags: numericPad, characters: '' },
  itemKey: { type: keyDown, modifierFlags: command, characters: 'k' },
};

const installs = [
  { name: 'shipit configured on the worker', module: 'shipitDeletable', installOn: 'worker',
    procedure: 'configureShipItScheduling', env: {} },
  { name: 'menu installed natively on the main thread', module: 'menuDeletable', installOn: 'main',
    procedure: 'configureMenuDeadKeyGuard', env: { TESK_COMPAT_OS_VERSION: '27.0' } },
];

for (const install of installs) {
  test(`${install.name}: the replacement keeps working after the worker that loaded the module ends`, async () => {
    const out = await inFreshProcess(async ({ control, loadInEndingWorker }, { install, events }) => {
      control.defineUpdater('object');
      const loaded = await loadInEndingWorker(install.module, install);
      if (install.module === 'shipitDeletable') {
        const call = control.callJobDictionary({ result: 'values', values: [{ Label: 'ShipIt' }], map: 'apply' });
        return { ...loaded, state: control.implementation('job').state, calls: call.values };
      }
      const calls = [control.performKeyEquivalent(events.deadKey), control.performKeyEquivalent(events.itemKey)];
      return { ...loaded, state: control.implementation('menu').state,
        calls: calls.map(({ handled, menuOwnCalls, itemActions }) => ({ handled, menuOwnCalls, itemActions })) };
    }, { env: install.env, args: { install, events } });
    assert.equal(out.installed, true);
    assert.equal(out.mappedWhileLoaded, true);
    assert.equal(out.mapped, true, 'the module was unloaded with its replacement installed');
    assert.equal(out.state, 'replaced');
    assert.deepEqual(out.calls, install.module === 'shipitDeletable'
      ? [{ Label: 'ShipIt', ProcessType: 'Interactive' }]
      : [{ handled: false, menuOwnCalls: 0, itemActions: 0 }, { handled: true, menuOwnCalls: 1, itemActions: 1 }]);
  });
}

// The same worker that ends, with nothing installed: Node does unload these
// modules, and an install procedure that installs nothing keeps nothing.
const nothingInstalled = [
  { name: 'shipit before the updater class exists', module: 'shipitDeletable', env: {}, installed: false },
  { name: 'menu below version 27', module: 'menuDeletable', env: { TESK_COMPAT_OS_VERSION: '26.4' }, installed: true },
  { name: 'menu off the main thread', module: 'menuDeletable', env: { TESK_COMPAT_OS_VERSION: '27.0' }, installed: false },
];

for (const row of nothingInstalled) {
  test(`${row.name}: with nothing installed the module is unloaded with its worker`, async () => {
    const out = await inFreshProcess(async ({ loadInEndingWorker }, module) =>
      loadInEndingWorker(module, { installOn: 'worker' }), { env: row.env, args: row.module });
    assert.deepEqual(out, { installed: row.installed, mappedWhileLoaded: true, mapped: false });
  });
}

// A loader that cannot keep the module loaded: installing would leave the
// method pointing into an image that may go, so configure fails and the
// method keeps its own implementation.
const refusedPins = [
  { name: 'shipit', module: 'shipit', job: 'job', env: {} },
  { name: 'menu', module: 'menu', job: 'menu', env: { TESK_COMPAT_OS_VERSION: '27.0' } },
];

for (const row of refusedPins) {
  test(`${row.name}: when the module cannot be kept loaded, configure fails and changes nothing`, async () => {
    const preload = [process.env.LD_PRELOAD, paths.pinRefusal].filter(Boolean).join(':');
    const out = await inFreshProcess(async ({ control, load }, { module, job }) => {
      control.defineUpdater('object');
      const addon = load(module);
      return { configure: [addon.configure(), addon.configure()], state: control.implementation(job).state };
    }, { env: { ...row.env, LD_PRELOAD: preload }, args: row });
    assert.deepEqual(out, { configure: [false, false], state: 'original' });
  });
}
