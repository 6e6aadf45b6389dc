// Shared helpers for the black-box tests: where the built programs are, running
// a program to completion with its output collected, and temporary folders.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = process.env.TESK_SOURCE_DIR ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.TESK_BUILD_DIR ?? path.join(sourceDir, 'build', 'host');

// A deliverable of this build (build/<preset>/bin/<name>).
export function bin(name) {
  return path.join(buildDir, 'bin', name);
}

// A test program or fixture of this build (build/<preset>/test-bin/<name>).
export function testBin(name) {
  return path.join(buildDir, 'test-bin', name);
}

// Runs a command to its end. Resolves with { code, signal, stdout, stderr } where
// the two outputs are Buffers; `input` (string or Buffer) is written to standard
// input and then closed. A run longer than `timeoutMs` is killed and rejected, so
// a hanging program fails its test instead of the whole suite.
export function run(command, args = [], { input, env, cwd, timeoutMs = 60000, stdio } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env: env ?? process.env, cwd, stdio: stdio ?? ['pipe', 'pipe', 'pipe'],
    });
    const out = [], err = [];
    child.stdout?.on('data', (d) => out.push(d));
    child.stderr?.on('data', (d) => err.push(d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${command} did not end within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err) });
    });
    if (child.stdin) {
      child.stdin.on('error', () => {}); // the program may end without reading
      if (input !== undefined) child.stdin.end(input); else child.stdin.end();
    }
  });
}

// A fresh folder on the build tree's file system (not a tmpfs), removed by the
// returned cleanup function. Tests register the cleanup with t.after().
export function tempDir(label = 'tmp') {
  const root = path.join(buildDir, 'test-tmp');
  mkdirSync(root, { recursive: true });
  const dir = mkdtempSync(path.join(root, `${label}-`));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}
