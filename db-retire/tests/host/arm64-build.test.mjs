// The delivered tesk-db-retire is the ARM64 build (preset windows-arm64, made by
// `make build` before the suite runs). Nothing ARM64 runs on this machine, so
// its file is checked: a PE32+ console program for ARM64 that imports kernel32
// alone (it needs no C runtime) and carries no resources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { sourceDir } from '../../../tests/support/harness.mjs';

const exe = process.env.TESK_DB_RETIRE_ARM64 ??
  path.join(sourceDir, 'build', 'windows-arm64', 'bin', 'tesk-db-retire.exe');

const IMAGE_FILE_MACHINE_ARM64 = 0xaa64;
const PE32_PLUS_MAGIC = 0x20b;
const IMAGE_SUBSYSTEM_WINDOWS_CUI = 3;

function readPe(file) {
  const image = readFileSync(file);
  assert.equal(image.toString('latin1', 0, 2), 'MZ', 'DOS header');
  const pe = image.readUInt32LE(0x3c);
  assert.equal(image.toString('latin1', pe, pe + 4), 'PE\0\0', 'PE signature');
  const fileHeader = pe + 4;
  const optional = fileHeader + 20;
  const sectionCount = image.readUInt16LE(fileHeader + 2);
  const sections = optional + image.readUInt16LE(fileHeader + 16);
  const directory = (index) => ({
    rva: image.readUInt32LE(optional + 112 + index * 8),
    size: image.readUInt32LE(optional + 112 + index * 8 + 4),
  });
  const offsetOf = (rva) => {
    for (let i = 0; i < sectionCount; i++) {
      const s = sections + i * 40;
      const virtualAddress = image.readUInt32LE(s + 12);
      const rawSize = image.readUInt32LE(s + 16);
      if (rva >= virtualAddress && rva < virtualAddress + rawSize) {
        return rva - virtualAddress + image.readUInt32LE(s + 20);
      }
    }
    throw new Error(`RVA ${rva} is in no section`);
  };
  const cString = (offset) => image.toString('latin1', offset, image.indexOf(0, offset));
  const imports = [];
  const importTable = directory(1);
  if (importTable.size > 0) {
    for (let d = offsetOf(importTable.rva); image.readUInt32LE(d + 12) !== 0; d += 20) {
      imports.push(cString(offsetOf(image.readUInt32LE(d + 12))).toLowerCase());
    }
  }
  return {
    machine: image.readUInt16LE(fileHeader),
    magic: image.readUInt16LE(optional),
    subsystem: image.readUInt16LE(optional + 68),
    resources: directory(2).size,
    imports,
  };
}

test('the ARM64 build is a PE32+ console program for ARM64', () => {
  assert.ok(existsSync(exe), `${exe} is missing: make build builds preset windows-arm64`);
  const pe = readPe(exe);
  assert.equal(pe.machine, IMAGE_FILE_MACHINE_ARM64, 'machine type');
  assert.equal(pe.magic, PE32_PLUS_MAGIC, 'optional header magic');
  assert.equal(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI, 'subsystem');
  assert.deepEqual(pe.imports, ['kernel32.dll'], 'imported modules');
  assert.equal(pe.resources, 0, 'resource directory');
});
