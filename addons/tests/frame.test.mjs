// The module frame that both addons share, seen from JavaScript.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inFreshProcess } from './addon-process.mjs';

for (const name of ['shipit', 'menu']) {
  test(`${name}: the module object has one member, configure, a function that never throws`, async () => {
    const out = await inFreshProcess(async ({ load }, name) => {
      const addon = load(name);
      let threw = false;
      try { addon.configure.call(null, Symbol('x')); } catch { threw = true; }
      return {
        names: Reflect.ownKeys(addon).map(String),
        type: typeof addon.configure,
        functionName: addon.configure.name,
        result: typeof addon.configure(),
        threw,
      };
    }, { args: name });
    assert.deepEqual(out, { names: ['configure'], type: 'function', functionName: 'configure', result: 'boolean', threw: false });
  });

  test(`${name}: the module is built for Node-API version 8`, async () => {
    const out = await inFreshProcess(async ({ control, paths }, name) => control.apiVersion(paths[name]), { args: name });
    assert.equal(out, 8);
  });
}

test('configure with arguments acts as without them', async () => {
  const out = await inFreshProcess(async ({ control, load }) => {
    const shipit = load('shipit');
    const before = [shipit.configure(1, 'two', { three: 3 }), shipit.configure()];
    control.defineUpdater('object');
    const withArguments = shipit.configure([], null, () => {});
    const address = control.implementation('job').address;
    const again = shipit.configure('again');
    return { before, withArguments, again, sameAddress: control.implementation('job').address === address };
  });
  assert.deepEqual(out, { before: [false, false], withArguments: true, again: true, sameAddress: true });
});

// Node unloads an addon when the last environment that loaded it ends. On this
// runtime the delivered modules must stay loaded even when they installed
// nothing: GCC's runtime keeps pointers into an unloaded image, and loading it
// again would register its contents a second time. (On macOS dyld may unmap
// them; what keeps an installed replacement alive there is image-pin.test.mjs.)
for (const name of ['shipit', 'menu']) {
  test(`${name}: the module stays loaded after the worker thread that loaded it ends`, async () => {
    const out = await inFreshProcess(async ({ load, paths }, name) => {
      const { Worker } = await import('node:worker_threads');
      const { readFileSync } = await import('node:fs');
      const worker = new Worker("require(require('node:worker_threads').workerData)",
        { eval: true, execArgv: [], workerData: paths[name] });
      await new Promise((resolve, reject) => { worker.once('exit', resolve); worker.once('error', reject); });
      const mapped = readFileSync('/proc/self/maps', 'utf8').includes(paths[name]);
      return { mapped, configure: typeof load(name).configure() };
    }, { args: name });
    assert.deepEqual(out, { mapped: true, configure: 'boolean' });
  });
}
