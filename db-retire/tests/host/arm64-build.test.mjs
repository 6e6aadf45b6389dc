// The delivered tesk-db-retire is the ARM64 build (preset windows-arm64, made by
// `make build` before the suite runs). Nothing ARM64 runs on this machine, so
// its file is checked: a PE32+ console program for ARM64 that imports kernel32
// alone (it needs no C runtime) and whose only resource is its version block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { sourceDir } from '../../../tests/support/harness.mjs';
import {
  readPe, IMAGE_FILE_MACHINE_ARM64, PE32_PLUS_MAGIC, IMAGE_SUBSYSTEM_WINDOWS_CUI, RT_VERSION,
} from '../../../tests/support/pe.mjs';

const exe = process.env.TESK_DB_RETIRE_ARM64 ??
  path.join(sourceDir, 'build', 'windows-arm64', 'bin', 'tesk-db-retire.exe');

test('the ARM64 build is a PE32+ console program for ARM64', () => {
  assert.ok(existsSync(exe), `${exe} is missing: make build builds preset windows-arm64`);
  const pe = readPe(exe);
  assert.equal(pe.machine, IMAGE_FILE_MACHINE_ARM64, 'machine type');
  assert.equal(pe.magic, PE32_PLUS_MAGIC, 'optional header magic');
  assert.equal(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI, 'subsystem');
  assert.deepEqual(pe.imports, ['kernel32.dll'], 'imported modules');
  assert.deepEqual(pe.resourceTypes, [RT_VERSION], 'resources: the version block alone');
});
