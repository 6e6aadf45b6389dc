// tesk.exe as delivered: a PE32+ x86-64 console program whose manifest,
// version block and icon group are read back with the system's resource and
// version-information calls under Wine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bin, testBin, sourceDir } from '../../tests/support/harness.mjs';
import { runWine } from '../../tests/support/wine.mjs';
import { skip } from './layout.mjs';

test('tesk.exe is a PE32+ x86-64 console program', { skip }, () => {
  const image = readFileSync(bin('tesk.exe'));
  assert.equal(image.toString('latin1', 0, 2), 'MZ');
  const pe = image.readUInt32LE(0x3c);
  assert.equal(image.toString('latin1', pe, pe + 4), 'PE\0\0');
  assert.equal(image.readUInt16LE(pe + 4), 0x8664, 'machine: x86-64');
  const optional = pe + 24;
  assert.equal(image.readUInt16LE(optional), 0x20b, 'PE32+');
  assert.equal(image.readUInt16LE(optional + 68), 3, 'subsystem: Windows console');
});

test('the resources read back', { skip }, async () => {
  const r = await runWine(testBin('resource-reader.exe'), [bin('tesk.exe')]);
  assert.equal(r.code, 0, r.stderr.toString());
  const resources = JSON.parse(r.stdout.toString('utf8'));

  const manifest = resources.manifest;
  assert.match(manifest, /<description>Tesk CLI Launcher<\/description>/);
  assert.match(manifest, /<assemblyIdentity [^>]*version="1\.0\.0\.0"[^>]*processorArchitecture="\*"/);
  assert.match(manifest, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/);
  assert.match(manifest, /<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\/>/);

  const version = resources.version;
  assert.deepEqual(version.translation, [0, 1200], 'language neutral, code page 1200');
  const release = readFileSync(`${sourceDir}/VERSION`, 'utf8').trim();
  assert.deepEqual(version.strings, {
    FileDescription: 'Tesk CLI Launcher', FileVersion: `${release}.0`, InternalName: 'tesk.exe',
    OriginalFilename: 'tesk.exe', ProductName: 'Tesk', ProductVersion: release,
  });
  assert.equal(version.fixed, `${release}.0`);

  assert.equal(resources.iconGroups.length, 1);
  const images = resources.iconGroups[0];
  assert.deepEqual(images.map((i) => i.width), [256, 128, 64, 48, 32, 16]);
  for (const image of images) {
    assert.equal(image.height, image.width);
    assert.equal(image.bitCount, 32);
    assert.equal(image.planes, 1);
    assert.equal(image.png, true, `${image.width} px image stored as PNG`);
    assert.equal(image.pngWidth, image.width);
    assert.equal(image.pngHeight, image.width);
    assert.equal(image.pngColorType, 6, 'RGBA, 32 bits per pixel');
    assert.equal(image.found, image.bytes);
  }
});
