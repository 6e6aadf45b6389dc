// Running the test build of a Windows program with one wrapped system call
// failing (tests/support/win/fault_injection.h), and sweeping a path: for each
// wrapped call name, fail its 1st, 2nd, ... call until a run makes no more
// calls of that name, and judge every outcome.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, tempDir } from './harness.mjs';
import { winPath } from './wine.mjs';

// The wrapped call names of each program's wrapper file.
export const launcherCalls = [
  'GetModuleFileNameW', 'CreateFileW', 'GetFileInformationByHandle', 'ReadFile',
  'GetEnvironmentVariableW', 'SetEnvironmentVariableW', 'GetStdHandle', 'GetConsoleMode',
  'MultiByteToWideChar', 'WriteConsoleW', 'WriteFile', 'DuplicateHandle', 'CreateProcessW',
  'WaitForSingleObject', 'GetExitCodeProcess', 'FormatMessageW', 'LoadLibraryExW',
  'GetProcAddress', 'OpenProcessToken', 'GetTokenInformation', 'CloseHandle', 'HeapAlloc',
];
export const dbRetireCalls = [
  'CreateFileW', 'GetFileInformationByHandle', 'GetFinalPathNameByHandleW', 'GetVolumePathNameW',
  'GetVolumeInformationByHandleW', 'GetDriveTypeW', 'CompareStringOrdinal', 'CloseHandle',
  'GetStdHandle', 'WriteFile', 'ReadFile', 'GetFullPathNameW', 'GetFileAttributesW',
  'GetFileAttributesExW', 'SetFileInformationByHandle', 'DeleteFileW',
];

// The environment that makes the `occurrence`th call of `call` fail with
// `error`, and a function that tells which call, if any, was failed.
export function faultPlan(call, occurrence, error) {
  const { dir, cleanup } = tempDir('fault');
  const log = path.join(dir, 'struck');
  return {
    env: { TESK_FAULT: `${call}:${occurrence}:${error}`, TESK_FAULT_LOG: winPath(log) },
    struck() {
      try {
        return readFileSync(log, 'utf8').trim();
      } catch {
        return '';
      } finally {
        rmSync(log, { force: true });
      }
    },
    cleanup,
  };
}

// Runs `run(env)` with the fault [call, occurrence, error] planned; resolves
// with its outcome and `struck`, the name of the call that failed ('' if none).
export async function withFault([call, occurrence, error], run) {
  const plan = faultPlan(call, occurrence, error);
  try {
    const outcome = await run(plan.env);
    return { ...outcome, struck: plan.struck() };
  } finally {
    plan.cleanup();
  }
}

// What only a program with fault injection holds, as text in one byte per
// character or in UTF-16: the control variable and the code's own names (in
// its debug information).
export const injectionMarks = ['TESK_FAULT', 'fault_injection', 'injected', 'the_plan'];

export function holdsText(buffer, text) {
  return buffer.includes(Buffer.from(text, 'latin1')) || buffer.includes(Buffer.from(text, 'utf16le'));
}

// Sweeps one path. `run(env)` performs the path once with the fault's
// environment added and resolves with its outcome; `judge(call, occurrence,
// outcome, check)` calls check(what, ok) for each fact of the outcome it
// checks. A run with any fact not ok is a wrong outcome. Resolves with
// { failed, checked, facts, wrong, problems }: calls failed, outcomes judged,
// facts checked in them, runs that ended wrongly, and what was wrong.
export async function sweep({ calls, error = 'ERROR_ACCESS_DENIED', run, judge, limit = 2000,
  parallel = 1 }) {
  // A coverage build runs one program at a time (scripts/coverage-windows).
  if (process.env.TESK_FAULT_SWEEP_PARALLEL) parallel = Number(process.env.TESK_FAULT_SWEEP_PARALLEL);
  const tally = { failed: 0, checked: 0, facts: 0, wrong: 0, problems: [] };
  const attempt = async (call, occurrence) => {
    const plan = faultPlan(call, occurrence, error);
    try {
      const outcome = await run(plan.env);
      return { outcome, struck: plan.struck() };
    } finally {
      plan.cleanup();
    }
  };
  for (const call of calls) {
    // `parallel` occurrences at a time; the first that fails nothing ends the call.
    let done = false;
    for (let first = 1; !done && first <= limit; first += parallel) {
      const batch = [];
      for (let occurrence = first; occurrence < first + parallel; ++occurrence) {
        batch.push(attempt(call, occurrence));
      }
      const results = await Promise.all(batch);
      results.forEach(({ outcome, struck }, i) => {
        const occurrence = first + i;
        if (done || struck === '') {
          done = true;  // the path makes fewer calls of this name
          return;
        }
        if (struck !== call) throw new Error(`asked to fail ${call}, failed ${struck}`);
        tally.failed += 1;
        tally.checked += 1;
        const problems = [];
        judge(call, occurrence, outcome, (what, ok) => {
          tally.facts += 1;
          if (!ok) problems.push(what);
        });
        if (problems.length > 0) {
          tally.wrong += 1;
          tally.problems.push(`${call}#${occurrence}: ${problems.join('; ')}`);
        }
      });
    }
  }
  return tally;
}

// Adds a sweep's tally to a running total.
export function addTally(total, tally) {
  for (const key of Object.keys(total)) {
    total[key] = Array.isArray(total[key]) ? total[key].concat(tally[key]) : total[key] + tally[key];
  }
  return total;
}

export function emptyTally() {
  return { failed: 0, checked: 0, facts: 0, wrong: 0, problems: [] };
}

// The one line a sweep prints; it is also kept in the build folder as
// fault-sweep-<program>.txt, where a test run's summary can show it.
export function sweepLine(program, tally) {
  const line = `${program} fault sweep: calls failed ${tally.failed}, outcomes checked ${tally.checked} ` +
    `(${tally.facts} facts), wrong outcomes ${tally.wrong}`;
  writeFileSync(path.join(buildDir, `fault-sweep-${program}.txt`), `${line}\n`);
  return line;
}
