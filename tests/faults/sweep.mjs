// The fault sweep: one path of a program run again and again with the Nth
// call that consults compat's fault table failing (TESK_FAULT=any:N in a fault
// test build), for N = 1 until a run in which nothing failed, so every call the
// path makes fails once. Each run's outcome is judged by what the program's
// interface allows; a run that hangs, crashes, writes a diagnostic (a
// sanitizer's report too) or leaves a process behind is a wrong outcome.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// One run of `program` with `env`; resolves to { code, signal, stdout, stderr,
// hung } once it has ended or `ms` has passed (then it is killed).
export function runOnce(program, args, { env, input, ms = 20000, stdio } = {}) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env, stdio: stdio ?? ['pipe', 'pipe', 'pipe'] });
    let stdout = '', stderr = '', hung = false;
    child.stdout?.on('data', (d) => { stdout += d.toString('latin1'); });
    child.stderr?.on('data', (d) => { stderr += d.toString('latin1'); });
    child.stdin?.on('error', () => {});
    if (input !== undefined) child.stdin.end(input);
    const timer = setTimeout(() => { hung = true; child.kill('SIGKILL'); }, ms);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, hung });
    });
  });
}

// Sweeps one path. `attempt(env)` runs it once and resolves to null for a right
// outcome or a text saying what was wrong, or to { wrong, good } where good
// tells that the run ended exactly as one without any failure. With `retried`
// (names of calls that the program must repeat after EINTR), a run whose
// failures were all EINTR of such calls must be good. Returns { failed, checked, wrong,
// complete }: calls failed (N of the last run that failed one), outcomes
// checked, the wrong ones, and whether a run without a failure was reached
// within `limit`.
export async function sweepPath({ fault = 'any', errno = '', limit, attempt, retried = [] }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tesk-sweep-'));
  const log = path.join(dir, 'log');
  const result = { failed: 0, checked: 0, wrong: [], complete: false };
  try {
    for (let n = 1; n <= limit; ++n) {
      rmSync(log, { force: true });
      const spec = errno ? `${fault}:${n}:${errno}` : `${fault}:${n}`;
      const env = { ...process.env, TESK_FAULT: spec, TESK_FAULT_LOG: log };
      const outcome = await attempt(env);
      let verdict = outcome?.wrong !== undefined ? outcome.wrong : outcome;
      let made = '';
      try { made = readFileSync(log, 'latin1'); } catch {}
      const calls = made.trim().split('\n').filter(Boolean).map((line) => line.split(' ')[1]);
      if (verdict === null && errno === 'EINTR' && calls.length > 0 && outcome?.good === false &&
          calls.every((call) => retried.includes(call)))
        verdict = 'EINTR was not retried';
      if (made === '') {
        // Nothing failed: the path makes fewer than n calls. The run still
        // had to end well.
        if (verdict !== null) result.wrong.push(`${spec} (no failure made): ${verdict}`);
        result.complete = true;
        break;
      }
      result.failed = n;
      result.checked += 1;
      if (verdict !== null) result.wrong.push(`${spec} [${made.trim().split('\n').join('; ')}]: ${verdict}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

// The line a sweep prints for one program.
export function sweepLine(program, results) {
  const failed = results.reduce((sum, r) => sum + r.failed, 0);
  const checked = results.reduce((sum, r) => sum + r.checked, 0);
  const wrong = results.reduce((sum, r) => sum + r.wrong.length, 0);
  return `${program}: ${failed} calls failed, ${checked} outcomes checked, ${wrong} wrong outcomes`;
}
