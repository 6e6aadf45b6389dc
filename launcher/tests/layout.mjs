// Temporary layouts of the launcher for the black-box tests, and how to read
// what the fake Tesk.exe (test-bin/fake-tesk.exe) reports.
//
// Installed:  <dir>/<app>/Tesk.exe                                   fake-tesk
//             <dir>/<app>/resources/bin/tesk.exe                     the launcher
//             <dir>/<app>/resources/app.asar.unpacked/out/cli/index.js
// Configured: <dir>/bin/tesk.exe and <dir>/bin/tesk-launcher.cfg, the runtime
//             <dir>/node/node.exe (fake-tesk) and the script <dir>/cli/main.js
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir, run } from '../../tests/support/harness.mjs';
import { runWine, runWithStatus, winPath } from '../../tests/support/wine.mjs';

export const windows = process.env.TESK_PRESET_SYSTEM === 'Windows';
export const skip = !windows && 'Windows build only (runs under Wine)';

// Variables the launcher touches, all removed unless a test sets them.
export const cleanEnv = {
  NODE_OPTIONS: undefined, NODE_REPL_EXTERNAL_MODULE: undefined,
  TESK_NODE_OPTIONS: undefined, TESK_NODE_REPL_EXTERNAL_MODULE: undefined,
  ELECTRON_RUN_AS_NODE: undefined, TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: undefined,
  TESK_CLI_COMMAND: undefined, TESK_USER_DATA_PATH: undefined,
  FAKE_TESK_EXIT_CODE: undefined, FAKE_TESK_READ_STDIN: undefined, FAKE_TESK_STDERR: undefined,
};

function file(p, content = '// Tesk CLI\n') {
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, content);
}

function fresh(t, label) {
  const { dir, cleanup } = tempDir(label);
  t.after(cleanup);
  return dir;
}

export function installedLayout(t, { app = 'Tesk App', teskExe = true, entry = true } = {}) {
  const dir = fresh(t, 'installed');
  const appDir = path.join(dir, app);
  const resources = path.join(appDir, 'resources');
  const launcher = path.join(resources, 'bin', 'tesk.exe');
  const tesk = path.join(appDir, 'Tesk.exe');
  const entryPath = path.join(resources, 'app.asar.unpacked', 'out', 'cli', 'index.js');
  mkdirSync(path.dirname(launcher), { recursive: true });
  copyFileSync(bin('tesk.exe'), launcher);
  if (teskExe) copyFileSync(testBin('fake-tesk.exe'), tesk);
  if (entry) file(entryPath);
  return {
    dir, launcher, tesk, entry: entryPath, config: path.join(path.dirname(launcher), 'tesk-launcher.cfg'),
    win: { launcher: winPath(launcher), resources: winPath(resources), tesk: winPath(tesk), entry: winPath(entryPath) },
  };
}

export function configuredLayout(t, { config } = {}) {
  const dir = fresh(t, 'configured');
  const launcher = path.join(dir, 'bin', 'tesk.exe');
  const node = path.join(dir, 'node', 'node.exe');
  const cli = path.join(dir, 'cli', 'main.js');
  const data = path.join(dir, 'data');
  mkdirSync(path.dirname(launcher), { recursive: true });
  mkdirSync(path.dirname(node), { recursive: true });
  mkdirSync(data);
  copyFileSync(bin('tesk.exe'), launcher);
  copyFileSync(testBin('fake-tesk.exe'), node);
  file(cli);
  const layout = {
    dir, launcher, node, cli, data, config: path.join(dir, 'bin', 'tesk-launcher.cfg'),
    win: { launcher: winPath(launcher), node: winPath(node), cli: winPath(cli), data: winPath(data) },
  };
  layout.win.config = winPath(layout.config);
  const text = config ?? `node=${layout.win.node}\r\ncli=${layout.win.cli}\r\nuser-data=${layout.win.data}\r\n`;
  writeFileSync(layout.config, text);
  return layout;
}

// Runs the launcher with its full exit code; `env` adds to cleanEnv.
export function launch(launcher, args = [], { env = {}, ...options } = {}) {
  return runWithStatus(launcher, args, { ...options, env: { ...cleanEnv, ...env } });
}

// The fake Tesk.exe's report, with its environment as a Map of upper-case
// names (the system compares names without regard to case).
export function report(result) {
  const text = result.stdout.toString('utf8');
  const parsed = JSON.parse(text);
  parsed.vars = new Map(parsed.env.map(([k, v]) => [k.toUpperCase(), v]));
  return parsed;
}

// The child's environment entries whose names equal `name` in any letter case,
// as [name, value] pairs spelled as the child sees them.
export function spellings(parsed, name) {
  return parsed.env.filter(([k]) => k.toUpperCase() === name.toUpperCase());
}

// The system's message for a Windows error code, as the launcher shows it.
export async function errorText(code) {
  const r = await runWine(testBin('error-text.exe'), [String(code)]);
  if (r.code !== 0) throw new Error(`no system message for ${code}`);
  return `${r.stdout.toString('utf8').replace(/[\r\n\t ]+$/, '')} (os error ${code})`;
}

// Text as UTF-16 code units in hex, the form raw-spawn takes.
export function hex(text) {
  let out = '';
  for (let i = 0; i < text.length; ++i) out += text.charCodeAt(i).toString(16).padStart(4, '0');
  return out;
}

// Starts `program` (a Windows path) with exactly `commandLine` through
// raw-spawn; `vars` are set for the child as UTF-16 texts ({name: text});
// `entries` ("NAME=VALUE" texts) are appended to its environment block as they
// are, so that one name may come in several spellings.
export function rawSpawn(program, commandLine, { vars = {}, entries = [], env = {} } = {}) {
  const options = [];
  for (const [name, value] of Object.entries(vars)) options.push('--env', name, hex(value));
  for (const entry of entries) options.push('--entry', hex(entry));
  // A long command line goes through a file: raw-spawn's own command line,
  // which holds it in hex, could not.
  let line = hex(commandLine);
  let cleanup = () => {};
  if (line.length > 4096) {
    const tmp = tempDir('raw-spawn');
    cleanup = tmp.cleanup;
    const file = path.join(tmp.dir, 'line');
    writeFileSync(file, line);
    line = '@' + winPath(file);
  }
  return runWithStatus(testBin('raw-spawn.exe'), [...options, program, line],
    { env: { ...cleanEnv, ...env } }).finally(cleanup);
}

export { run, winPath };
