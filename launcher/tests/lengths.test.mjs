// Lengths the system refuses: a command line of 32767 UTF-16 units or more, an
// environment value of 32767 units or more. Windows fails such a start; Wine
// cuts the text and goes on (tests/support/WINE.md). The launcher checks the
// lengths itself, so that both end the same way: the start failure's message,
// status 1, and no child. One unit less reaches the child whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { skip, installedLayout, configuredLayout, launch, rawSpawn, report, errorText } from './layout.mjs';

async function assertRefused(r, what) {
  assert.equal(r.status, 1, what);
  assert.equal(r.stdout.length, 0, `${what}: a child ran`);
  assert.equal(r.stderr.toString('utf8'), `Unable to start the Tesk CLI: ${await errorText(206)}\n`, what);
}

test('a child command line of 32767 units or more is a failed start', { skip }, async (t) => {
  const layout = installedLayout(t, { app: 'Tesk' });
  const prefix = `"${layout.win.tesk}" ${layout.win.entry} `;
  const launcherLine = (arg) => `tesk.exe ${arg}`;
  // The longest line that fits reaches the child whole.
  const fitting = 'a'.repeat(32766 - prefix.length);
  const r = await rawSpawn(layout.win.launcher, launcherLine(fitting));
  assert.equal(r.status, 0, r.stderr.toString());
  assert.equal(report(r).commandLine, prefix + fitting);
  const cases = [
    ['one unit more', 'a'.repeat(32767 - prefix.length)],
    ['far more', 'a'.repeat(32700)],
    ['double quotes', '\\"'.repeat(16320)],
    ['many arguments', Array(10900).fill('""').join(' ')],
  ];
  for (const [name, text] of cases) {
    assert.ok(launcherLine(text).length < 32767, name);
    await assertRefused(await rawSpawn(layout.win.launcher, launcherLine(text)), name);
  }
});

test('an environment value of 32767 units or more is a failed start', { skip }, async (t) => {
  const configured = configuredLayout(t);
  const config = (units) => `node=${configured.win.node}\ncli=${configured.win.cli}\n` +
    `user-data=${'d'.repeat(units)}\n`;
  writeFileSync(configured.config, config(32766));
  const r = await launch(configured.launcher);
  assert.equal(r.status, 0, r.stderr.toString());
  assert.equal(report(r).vars.get('TESK_USER_DATA_PATH'), 'd'.repeat(32766));
  for (const units of [32767, 40000]) {
    writeFileSync(configured.config, config(units));
    await assertRefused(await launch(configured.launcher), `user-data of ${units} units`);
  }
  // A moved value: NODE_OPTIONS as long as the environment holds is read
  // whole, and cannot be set under its new name.
  const installed = installedLayout(t);
  await assertRefused(await launch(installed.launcher, [], { env: { NODE_OPTIONS: 'o'.repeat(32767) } }),
    'NODE_OPTIONS of 32767 units');
});
