// The exit-code probe reports full 32-bit Windows exit codes, which Linux's view
// of a Wine process cuts to 8 bits; a Windows parent sees them whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { testBin } from '../harness.mjs';
import { native, runWine, runWithStatus } from '../wine.mjs';

const windows = process.env.TESK_PRESET_SYSTEM === 'Windows';

test('full exit codes through the probe', { skip: !windows && 'Windows build only' }, async () => {
  for (const code of [0, 3, 259, 0x100, 0xC000013A, 0xC0000005]) {
    const r = await runWithStatus(testBin('exit-with.exe'), [String(code)]);
    assert.equal(r.status, code, `exit code ${code}`);
  }
});

test('Linux sees only the low byte, Windows the whole code', { skip: !windows && 'Windows build only' }, async () => {
  const r = await runWine(testBin('exit-with.exe'), ['259']);
  assert.equal(r.code, native ? 259 : 3);
});
