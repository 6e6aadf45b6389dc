// An environment block may hold one name in several spellings (NODE_OPTIONS
// and node_options): shells with a case-sensitive environment of their own
// pass such blocks. The system compares names without regard to case, so
// every spelling of a variable that the launcher moves or removes must be
// gone, and a variable that it sets must reach the child once, with the
// launcher's value. The launcher is started with a crafted block (raw-spawn)
// and the child's names are compared as the child sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, installedLayout, configuredLayout, rawSpawn, report, spellings } from './layout.mjs';

// Each name in several spellings, the first one upper case.
function doubled(values) {
  const entries = [];
  for (const [name, spelled] of Object.entries(values)) {
    spelled.forEach((value, i) => {
      const spelling = i === 0 ? name : i === 1 ? name.toLowerCase()
        : name[0] + name.slice(1).toLowerCase();
      entries.push(`${spelling}=${value}`);
    });
  }
  return entries;
}

const modes = [
  { name: 'installed', layout: installedLayout,
    entries: doubled({ NODE_OPTIONS: ['--first', '--second', '--third'],
      NODE_REPL_EXTERNAL_MODULE: ['a.js', 'b.js'], TESK_NODE_OPTIONS: ['stale', 'stale too'],
      ELECTRON_RUN_AS_NODE: ['0', '7'], TESK_CLI_COMMAND: ['tesk-ide', 'other'] }),
    expect: (l) => ({ NODE_OPTIONS: [], NODE_REPL_EXTERNAL_MODULE: [],
      TESK_NODE_OPTIONS: ['--first'], TESK_NODE_REPL_EXTERNAL_MODULE: ['a.js'],
      ELECTRON_RUN_AS_NODE: ['1'], TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: ['1'],
      TESK_CLI_COMMAND: ['tesk-ide'] }) },
  { name: 'configured', layout: configuredLayout,
    entries: doubled({ NODE_OPTIONS: ['--first', '--second'], NODE_REPL_EXTERNAL_MODULE: ['a', 'b'],
      ELECTRON_RUN_AS_NODE: ['1', '7'], TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: ['1', '1', '1'],
      TESK_USER_DATA_PATH: ['C:\\stale', 'C:\\stale too'] }),
    expect: (l) => ({ NODE_OPTIONS: [], NODE_REPL_EXTERNAL_MODULE: [], ELECTRON_RUN_AS_NODE: [],
      TESK_WINDOWS_PACKAGED_CLI_LAUNCHER: [], TESK_USER_DATA_PATH: [l.win.data] }) },
];

test('every spelling of a moved or removed variable is gone; a set one comes once', { skip }, async (t) => {
  for (const mode of modes) {
    const layout = mode.layout(t);
    const r = await rawSpawn(layout.win.launcher, 'tesk.exe', { entries: mode.entries });
    assert.equal(r.status, 0, `${mode.name}: ${r.stderr}`);
    const child = report(r);
    for (const [name, values] of Object.entries(mode.expect(layout))) {
      assert.deepEqual(spellings(child, name).map(([, v]) => v), values, `${mode.name}: ${name}`);
    }
  }
});
