// Runs a scenario in a fresh Node process, as the desktop application's main
// process would meet the addons: the control module is loaded first (it plays
// the updater framework and counts the menu's own work), then the addons with
// require(). An installed replacement lasts for the life of its process, so
// each scenario gets a process of its own. The scenario is an async function
// of { control, load, paths, onWorkerThread } whose result comes back through
// JSON (`args`, given as an option, are its second parameter); onWorkerThread(name) calls that addon's configure on a worker thread,
// which is not the process's main thread, and resolves with its result.
// loadInEndingWorker(name, { installOn, procedure }) loads the module in a
// worker thread and resolves once that worker has ended (when Node has let go
// of the module) with { installed, mappedWhileLoaded, mapped }: `installOn` is
// 'worker' (its configure there), 'main' (the exported install procedure
// `procedure` called natively on the main thread while the worker holds the
// module) or 'none'; the other two tell whether the module's file is mapped
// into the process before and after the worker ends.
import assert from 'node:assert/strict';
import { bin, run, testBin } from '../../tests/support/harness.mjs';

export const paths = {
  shipit: bin('tesk_shipit_scheduling.node'),
  menu: bin('tesk_menu_dead_key.node'),
  control: testBin('tesk_addon_control.node'),
  // The addons linked without -z nodelete: only their install procedure keeps
  // them loaded once Node unloads them, as on macOS.
  shipitDeletable: testBin('tesk_shipit_scheduling_deletable.node'),
  menuDeletable: testBin('tesk_menu_dead_key_deletable.node'),
  // Preloaded, a dynamic loader that refuses to keep an image loaded.
  pinRefusal: testBin('libtesk_addon_pin_refusal.so'),
};

// Event types and modifier flags, with AppKit's values.
export const keyDown = 10;
export const keyUp = 11;
export const flagsChanged = 12;
export const numericPad = 0x200000;
export const command = 0x100000;

export async function inFreshProcess(scenario, { env = {}, args = null } = {}) {
  const script = `
    import { createRequire } from 'node:module';
    const require = createRequire(${JSON.stringify(paths.control)});
    const paths = JSON.parse(process.env.TESK_ADDON_PATHS);
    const control = require(paths.control);
    const load = (name) => require(paths[name]);
    const { Worker } = await import('node:worker_threads');
    const onWorkerThread = (name) => new Promise((resolve, reject) => {
      const worker = new Worker(
        "const { workerData, parentPort } = require('node:worker_threads');" +
        'parentPort.postMessage(require(workerData).configure());',
        { eval: true, execArgv: [], workerData: paths[name] });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    const loadInEndingWorker = async (name, { installOn = 'none', procedure } = {}) => {
      const worker = new Worker(
        "const { parentPort, workerData } = require('node:worker_threads');" +
        'const addon = require(workerData.path);' +
        "parentPort.postMessage(workerData.installOn === 'worker' ? addon.configure() : null);" +
        "parentPort.once('message', () => parentPort.close());",
        { eval: true, execArgv: [], workerData: { path: paths[name], installOn } });
      const ended = new Promise((resolve, reject) => { worker.once('exit', resolve); worker.once('error', reject); });
      const { readFileSync, realpathSync } = await import('node:fs');
      const file = realpathSync(paths[name]);
      const isMapped = () => readFileSync('/proc/self/maps', 'utf8').split('\\n').some((line) => line.endsWith(' ' + file));
      let installed = await new Promise((resolve) => worker.once('message', resolve));
      if (installOn === 'main') installed = control.installNatively(paths[name], procedure);
      const mappedWhileLoaded = isMapped();
      worker.postMessage('end');
      await ended;
      return { installed, mappedWhileLoaded, mapped: isMapped() };
    };
    const args = JSON.parse(process.env.TESK_SCENARIO_ARGS);
    const result = await (${scenario.toString()})({ control, load, paths, onWorkerThread, loadInEndingWorker }, args);
    process.stdout.write(JSON.stringify(result));
  `;
  const { code, signal, stdout, stderr } = await run(
    process.execPath, ['--input-type=module', '-e', script],
    { env: { ...process.env, ...env, TESK_ADDON_PATHS: JSON.stringify(paths),
             TESK_SCENARIO_ARGS: JSON.stringify(args) } });
  assert.equal(code, 0, `scenario ended with ${code ?? signal}: ${stderr}`);
  return JSON.parse(stdout.toString());
}
