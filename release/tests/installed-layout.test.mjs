// `cmake --install` of the Windows presets, into a scratch prefix as `make
// dist` does into dist/: one folder per target holding the deliverable alone,
// each a program for its architecture, stamped with the release number from
// VERSION, stripped, and linked to its debug file in the build tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { crc32 } from 'node:zlib';
import { sourceDir, tempDir, run } from '../../tests/support/harness.mjs';
import {
  readPe, sectionNames, IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_ARM64,
  PE32_PLUS_MAGIC, IMAGE_SUBSYSTEM_WINDOWS_CUI,
} from '../../tests/support/pe.mjs';

const release = readFileSync(path.join(sourceDir, 'VERSION'), 'utf8').trim();

const deliverables = [
  { preset: 'windows', file: 'windows-x64/tesk.exe', machine: IMAGE_FILE_MACHINE_AMD64,
    description: 'Tesk CLI Launcher' },
  { preset: 'windows-arm64', file: 'windows-arm64/tesk-db-retire.exe', machine: IMAGE_FILE_MACHINE_ARM64,
    description: 'Tesk database retirement' },
];

function filesBelow(dir, prefix = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const name = prefix + entry.name;
    return entry.isDirectory() ? filesBelow(path.join(dir, entry.name), `${name}/`) : [name];
  });
}

const scratch = tempDir('dist');
const prefix = scratch.dir;
after(scratch.cleanup);

before(async () => {
  for (const preset of new Set(deliverables.map((d) => d.preset))) {
    const build = path.join(sourceDir, 'build', preset);
    assert.ok(existsSync(path.join(build, 'cmake_install.cmake')),
      `${build} is not configured: make build builds preset ${preset}`);
    const r = await run('cmake', ['--install', build, '--prefix', prefix]);
    assert.equal(r.code, 0, `cmake --install ${preset}: ${r.stderr}`);
  }
});

test('the installed layout holds every Windows deliverable and nothing else', () => {
  assert.deepEqual(filesBelow(prefix).sort(), deliverables.map((d) => d.file).sort());
});

test('each installed program is for its architecture and carries the release number', () => {
  for (const d of deliverables) {
    const pe = readPe(path.join(prefix, d.file));
    assert.equal(pe.machine, d.machine, `${d.file}: machine`);
    assert.equal(pe.magic, PE32_PLUS_MAGIC, `${d.file}: PE32+`);
    assert.equal(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI, `${d.file}: console subsystem`);
    assert.ok(pe.version, `${d.file}: no version block`);
    const name = path.basename(d.file);
    assert.deepEqual(pe.version, {
      fileVersion: `${release}.0`,
      productVersion: `${release}.0`,
      strings: {
        ...pe.version.strings,
        FileDescription: d.description, FileVersion: `${release}.0`, ProductVersion: release,
        InternalName: name, OriginalFilename: name, ProductName: 'Tesk',
      },
    }, `${d.file}: version block`);
  }
});

test('each installed program is stripped and names its debug file by name and checksum', () => {
  for (const d of deliverables) {
    const pe = readPe(path.join(prefix, d.file));
    assert.deepEqual(pe.sections.filter((s) => s.startsWith('.debug')), [], `${d.file}: debug sections`);
    assert.equal(pe.symbolCount, 0, `${d.file}: symbol table`);
    const name = path.basename(d.file);
    assert.ok(pe.debugLink, `${d.file}: no .gnu_debuglink`);
    assert.equal(pe.debugLink.file, `${name}.debug`);
    const debugFile = path.join(sourceDir, 'build', d.preset, 'debug', pe.debugLink.file);
    assert.ok(existsSync(debugFile), `${debugFile} is missing`);
    assert.equal(pe.debugLink.crc, crc32(readFileSync(debugFile)), `${debugFile}: checksum`);
    for (const section of ['.debug_info', '.debug_line']) {
      assert.ok(sectionNames(debugFile).includes(section), `${debugFile} lacks ${section}`);
    }
  }
});

// The host presets build the macOS programs against compat/ for this machine:
// no deliverable, so their install puts nothing anywhere.
test('the host presets install nothing', async (t) => {
  for (const preset of ['host', 'host-asan']) {
    const build = path.join(sourceDir, 'build', preset);
    if (!existsSync(path.join(build, 'cmake_install.cmake'))) continue;
    const { dir, cleanup } = tempDir('host-install');
    t.after(cleanup);
    const r = await run('cmake', ['--install', build, '--prefix', dir]);
    assert.equal(r.code, 0, `cmake --install ${preset}: ${r.stderr}`);
    assert.deepEqual(filesBelow(dir), [], `${preset} installed files`);
  }
});
