// The launcher's fault sweep: on each main path (an installed run, a
// configured run, the administrator-status query), every wrapped system call
// fails in turn, its 1st, 2nd, ... occurrence, and each run must end as the
// launcher's rules say: the child's status with the prepared environment when
// the failure does not matter, or status 1 with one message line and no child
// (the child ran only when its wait failed). Nothing else, and never silently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { testBin } from '../../tests/support/harness.mjs';
import { addTally, emptyTally, launcherCalls, sweep, sweepLine } from '../../tests/support/faults.mjs';
import { skip, installedLayout, configuredLayout, launch } from './layout.mjs';

const START = /^Unable to start the Tesk CLI: .* \(os error \d+\)$/;
const LAYOUT = /^Unable to locate Tesk\.exe next to "|^Unable to locate the Tesk CLI entrypoint at "/;
const CONFIG = /^Unable to read the Tesk CLI configuration at "|^Unable to locate ".*"; reconnect to the Tesk server to refresh the CLI$/;
const VARIABLE = /^failed to (read|remove|set) environment variable `"[A-Z_]+"`/;
const SET = /^failed to (remove|set) environment variable `"[A-Z_]+"`/;
const QUERY = /^Unable to query Windows administrator status$/;

function childReport(r) {
  try {
    return JSON.parse(r.stdout.toString('utf8'));
  } catch {
    return null;
  }
}

// The child ran with the prepared environment and the launcher passed its status on.
function judgeRun(r, check, expectedVars, { reportMayLack = false } = {}) {
  check(`status ${r.status}, not 0`, r.status === 0);
  check('nothing on stderr', r.stderr.length === 0);
  const child = childReport(r);
  if (child === null) {
    check('the child reported', reportMayLack);
    return;
  }
  const vars = new Map(child.env.map(([k, v]) => [k.toUpperCase(), v]));
  for (const [name, value] of Object.entries(expectedVars)) {
    check(`${name} is ${JSON.stringify(vars.get(name))}`, vars.get(name) === value);
  }
}

// The launcher's own failure: status 1, one line matching `message`, and a
// child only when `childRan`.
function judgeFailure(r, check, message, { childRan = false } = {}) {
  const text = r.stderr.toString('utf8');
  check(`status ${r.status}, not 1`, r.status === 1);
  check(`one line: ${JSON.stringify(text)}`, text.endsWith('\n') && text.indexOf('\n') === text.length - 1);
  check(`message ${JSON.stringify(text)}`, message.test(text.trimEnd()));
  check(childRan ? 'the child ran' : 'no child ran', (childReport(r) !== null) === childRan);
}

const OUT_OF_MEMORY = /^tesk: out of memory$/;

function judgeCliRun(expectedVars) {
  return (call, occurrence, r, check) => {
    const either = (message) => (r.status === 0 ? judgeRun(r, check, expectedVars)
      : judgeFailure(r, check, message));
    switch (call) {
      case 'HeapAlloc': return judgeFailure(r, check, OUT_OF_MEMORY);
      case 'GetModuleFileNameW': return judgeFailure(r, check, START);
      case 'CreateProcessW': return judgeFailure(r, check, START);
      case 'WaitForSingleObject':
      case 'GetExitCodeProcess': return judgeFailure(r, check, START, { childRan: true });
      // A file test that fails counts as no file.
      case 'CreateFileW':
      case 'GetFileInformationByHandle': return either(new RegExp(`${LAYOUT.source}|${CONFIG.source}`));
      case 'ReadFile': return judgeFailure(r, check, CONFIG);
      // TESK_CLI_COMMAND that cannot be read is not "tesk-ide": "tesk".
      case 'GetEnvironmentVariableW': return either(VARIABLE);
      case 'SetEnvironmentVariableW': return judgeFailure(r, check, SET);
      // The child gets the launcher's own handle, or none, for that stream.
      case 'GetStdHandle':
      case 'DuplicateHandle': return judgeRun(r, check, expectedVars, { reportMayLack: true });
      case 'CloseHandle': return judgeRun(r, check, expectedVars);
      default: return check(`${call} is not called on this path`, false);
    }
  };
}

function judgeQuery(call, occurrence, r, check) {
  const answered = () => {
    check(`status ${r.status}, not 0`, r.status === 0);
    check('the answer', r.stdout.toString() === 'true\n');
  };
  switch (call) {
    case 'HeapAlloc': return judgeFailure(r, check, OUT_OF_MEMORY);
    case 'LoadLibraryExW':
    case 'GetProcAddress':
    case 'OpenProcessToken':
    case 'GetTokenInformation': return judgeFailure(r, check, QUERY);
    // The answer cannot be written: status 1.
    case 'GetStdHandle':
    case 'WriteFile':
      check(`status ${r.status}, not 1`, r.status === 1);
      return check('no answer', r.stdout.length === 0);
    case 'GetConsoleMode':
    case 'CloseHandle': return answered();
    default: return check(`${call} is not called on this path`, false);
  }
}

test('fault sweep: every wrapped call of the main paths fails in turn', { skip }, async (t) => {
  const installed = installedLayout(t);
  const configured = configuredLayout(t);
  for (const layout of [installed, configured]) copyFileSync(testBin('tesk-faults.exe'), layout.launcher);
  const paths = [
    { layout: installed, args: ['a b'], env: { NODE_OPTIONS: '--x' },
      judge: judgeCliRun({ NODE_OPTIONS: undefined, TESK_NODE_OPTIONS: '--x', ELECTRON_RUN_AS_NODE: '1',
        TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: '1', TESK_CLI_COMMAND: 'tesk' }) },
    { layout: configured, args: ['a'], env: { NODE_OPTIONS: '--x', ELECTRON_RUN_AS_NODE: '1' },
      judge: judgeCliRun({ NODE_OPTIONS: undefined, ELECTRON_RUN_AS_NODE: undefined,
        TESK_USER_DATA_PATH: configured.win.data }) },
    { layout: installed, args: ['--tesk-administrator-status'], env: {}, judge: judgeQuery },
  ];
  const total = emptyTally();
  for (const p of paths) {
    addTally(total, await sweep({
      calls: launcherCalls, parallel: 4,
      run: (env) => launch(p.layout.launcher, p.args, { env: { ...p.env, ...env } }),
      judge: p.judge,
    }));
  }
  console.log(sweepLine('tesk', total));
  assert.deepEqual(total.problems, []);
  assert.ok(total.failed > 0);
});
