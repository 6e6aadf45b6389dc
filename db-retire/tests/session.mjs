// Running tesk-db-retire (or the file-open helper) under Wine as a conversation:
// the test reads the program's output as it comes, writes to its standard input
// when it chooses, and gets the full exit status through the exit probe.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { bin, testBin, tempDir } from '../../tests/support/harness.mjs';

export const tool = bin('tesk-db-retire.exe');
export const fileOpen = testBin('file-open.exe');

// The 8.3 short name by which Windows also opens `file` (GetShortPathNameW).
export async function shortName(wine, file) {
  const r = await wine.runWine(testBin('short-name.exe'), [wine.winPath(file)]);
  if (r.code !== 0) throw new Error(`short-name ${file}: ${r.stdout}${r.stderr}`);
  return r.stdout.toString('utf8').trim();
}

// `wine` is the imported wine.mjs, so that a test with a prefix of its own
// (set before that import) runs its conversations in that prefix. A holder
// lives through several runs of the tool, so the kill timer, which only keeps
// a hung program from holding up the suite, allows far more than a loaded
// machine needs; a conversation that ends ends at once.
export function converse(wine, exe, args = [], { cwd, timeoutMs = 300000 } = {}) {
  wine.ensureSession();
  const { dir, cleanup } = tempDir('status');
  const statusFile = path.join(dir, 'status');
  const { command, args: full } =
    wine.wineCommand(testBin('exit-probe.exe'), [wine.winPath(statusFile), exe, ...args]);
  const child = spawn(command, full, { env: wine.wineEnv(), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {});
  const out = [], err = [];
  let waiting = null;
  const check = () => {
    if (waiting && Buffer.concat(out).includes(waiting.text)) {
      const w = waiting;
      waiting = null;
      w.resolve(Buffer.concat(out));
    }
  };
  child.stdout.on('data', (d) => { out.push(d); check(); });
  child.stderr.on('data', (d) => err.push(d));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const closed = new Promise((resolve) => child.on('close', (code) => {
    clearTimeout(timer);
    if (waiting) waiting.reject(new Error(`ended before writing ${JSON.stringify(waiting.text)}: ` +
      JSON.stringify(Buffer.concat(out).toString('latin1'))));
    resolve(code);
  }));
  return {
    // Resolves with everything written so far once `text` has appeared.
    waitFor(text) {
      return new Promise((resolve, reject) => {
        waiting = { text, resolve, reject };
        check();
      });
    },
    write(text) { child.stdin.write(text); },
    end(text) { child.stdin.end(text); },
    async finish() {
      child.stdin.end();
      const code = await closed;
      try {
        if (code !== 0) throw new Error(`exit-probe failed (${code}): ${Buffer.concat(err)}`);
        const status = Number(readFileSync(statusFile, 'utf8').trim());
        return { status, stdout: Buffer.concat(out), stderr: Buffer.concat(err) };
      } finally {
        cleanup();
      }
    },
  };
}

// Another process holding the file: file-open with the given access and share
// letters, kept open until release() ends its input.
export async function holdFile(wine, file, access, share) {
  const holder = converse(wine, fileOpen, [wine.winPath(file), access, share, 'hold']);
  const said = await holder.waitFor('\n');
  if (!said.toString().startsWith('opened')) {
    await holder.finish();
    throw new Error(`file-open could not hold ${file}: ${said}`);
  }
  return { release: () => holder.finish() };
}
