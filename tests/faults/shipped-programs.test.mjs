// No program in bin/ holds any trace of the fault mechanism: neither its
// environment words nor a link-time wrapper. The fault test builds, which
// hold both, show that the check would see them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { buildDir, testBin } from '../support/harness.mjs';

const traces = ['TESK_FAULT', '__wrap_', 'compat5fault'];
const tracesIn = (file) => {
  const bytes = readFileSync(file);
  return traces.filter((t) => bytes.includes(t));
};

test('the shipped programs hold no trace of the fault mechanism', () => {
  const dir = path.join(buildDir, 'bin');
  const programs = readdirSync(dir).map((name) => path.join(dir, name))
    .filter((file) => statSync(file).isFile());
  assert.ok(programs.some((file) => file.endsWith('tesk-provider-exec')));
  for (const file of programs) assert.deepEqual(tracesIn(file), [], path.basename(file));
});

test('the fault test builds hold it, so the check sees it', () => {
  for (const name of ['tesk-provider-exec-faults', 'tesk-socket-owner-faults',
    'tesk-process-footprint-faults', 'tesk-keyboard-layout-faults',
    'tesk_shipit_scheduling_faults.node', 'tesk_menu_dead_key_faults.node']) {
    assert.deepEqual(tracesIn(testBin(name)), traces, name);
  }
});
