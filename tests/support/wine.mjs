// Running Windows programs under Wine for the black-box tests. Every run uses the
// build's one private prefix (scripts/wine-env) and a wineserver started once,
// detached from the test runner's pipes (scripts/wine-session).
//
// Wine differs from Windows in a few ways that tests must know about; they are
// listed, with how each test copes, in tests/support/WINE.md.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { sourceDir, buildDir, testBin, run, tempDir } from './harness.mjs';

// On Windows itself (the CI workflow's Windows jobs, and Node for Windows under
// Wine here: scripts/windows-node-test) programs run natively and paths are the
// system's own.
export const native = process.platform === 'win32';
const wineBinary = ['/usr/lib/wine/wine64', '/usr/bin/wine64', '/usr/bin/wine'].find((p) => existsSync(p));
const setarch = ['/usr/bin/setarch', '/bin/setarch'].find((p) => existsSync(p));

// The one way the tests start a Windows program: Wine with the address-space
// layout fixed (setarch -R), which every process that program starts inherits.
// With a randomised layout about one Windows process start in 6000 fails
// because the new process finds its shared user data page taken
// (WINE.md, "A randomised address space fails process starts").
export function wineCommand(exe, args = []) {
  if (native) return { command: exe, args };
  if (!setarch) throw new Error('setarch (util-linux) is missing');
  return { command: setarch, args: ['-R', wineBinary, exe, ...args] };
}

export const prefix = process.env.WINEPREFIX ?? path.join(buildDir, 'wineprefix');

// The environment of a Wine run: the caller's, plus the prefix and Wine's quiet
// settings, plus `extra` (a value of undefined removes a variable).
export function wineEnv(extra = {}) {
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'winedbg.exe=d' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k]; else env[k] = v;
  }
  return env;
}

let sessionStarted = false;
// Makes sure the prefix exists and its wineserver runs, with no pipe of ours.
export function ensureSession() {
  if (sessionStarted || native) return;
  const r = spawnSync(path.join(sourceDir, 'scripts', 'wine-session'), ['start'],
    { env: wineEnv(), stdio: 'ignore' });
  if (r.status !== 0) throw new Error('wine-session start failed');
  sessionStarted = true;
}

// The Windows form of a Linux path, through Wine's Z: drive.
export function winPath(unixPath) {
  if (native) return path.resolve(unixPath);
  return 'Z:' + path.resolve(unixPath).replaceAll('/', '\\');
}

// Runs a Windows program under Wine. The exit code seen here is Linux's 8-bit
// view of the Windows code; use runWithStatus for the full code. The kill
// timer only keeps a hung program from holding up the suite, so it allows far
// more than a loaded machine needs.
export function runWine(exe, args = [], options = {}) {
  ensureSession();
  const { command, args: full } = wineCommand(exe, args);
  return run(command, full, { timeoutMs: 300000, ...options, env: wineEnv(options.env ?? {}) });
}

// Runs a Windows program through the exit-code probe and resolves with
// { status, stdout, stderr }: status is the full 32-bit exit code as an unsigned
// number. The probe gives the program its own standard handles.
export async function runWithStatus(exe, args = [], options = {}) {
  const { dir, cleanup } = tempDir('status');
  try {
    const statusFile = path.join(dir, 'status');
    const r = await runWine(testBin('exit-probe.exe'), [winPath(statusFile), exe, ...args], options);
    if (r.code !== 0) {
      throw new Error(`exit-probe failed (${r.code}): ${r.stderr.toString()}`);
    }
    const status = Number(readFileSync(statusFile, 'utf8').trim());
    return { status, stdout: r.stdout, stderr: r.stderr };
  } finally {
    cleanup();
  }
}

// The value that a variable set to `value` with SetEnvironmentVariableW holds
// under Wine, which keeps only the first 32766 units of a longer value
// (WINE.md, "Environment values of 32767 units and more").
export function wineStoredValue(value) {
  return value.slice(0, 32766);
}

// Sets a value under HKLM\Software\Wine\Drives (for example "d:" = "floppy") and
// restarts the wineserver, which reads the drive table only when it starts.
export function setDriveType(letter, type) {
  ensureSession();
  const args = type === undefined
    ? ['reg', 'delete', 'HKLM\\Software\\Wine\\Drives', '/v', letter, '/f']
    : ['reg', 'add', 'HKLM\\Software\\Wine\\Drives', '/v', letter, '/t', 'REG_SZ', '/d', type, '/f'];
  const reg = wineCommand(args[0], args.slice(1));
  spawnSync(reg.command, reg.args, { env: wineEnv(), stdio: 'ignore' });
  spawnSync(path.join(sourceDir, 'scripts', 'wine-session'), ['restart'],
    { env: wineEnv(), stdio: 'ignore' });
}

