// The committed icon is the one its generator draws, and holds six PNG images
// of 256, 128, 64, 48, 32 and 16 pixels at 32 bits per pixel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { run, sourceDir, tempDir } from '../../../tests/support/harness.mjs';

const committed = path.join(sourceDir, 'launcher', 'resources', 'tesk.ico');

test('make-icon.mjs reproduces the committed icon', async (t) => {
  const { dir, cleanup } = tempDir('icon');
  t.after(cleanup);
  const drawn = path.join(dir, 'tesk.ico');
  const r = await run(process.execPath, [path.join(sourceDir, 'launcher', 'resources', 'make-icon.mjs'), drawn]);
  assert.equal(r.code, 0, r.stderr.toString());
  assert.deepEqual(readFileSync(drawn), readFileSync(committed));
});

test('the icon directory lists six 32 bpp PNG images', () => {
  const ico = readFileSync(committed);
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; ++i) {
    const e = 6 + 16 * i;
    const size = ico[e] || 256;
    sizes.push(size);
    assert.equal(ico[e + 1] || 256, size);
    assert.equal(ico.readUInt16LE(e + 6), 32, 'bits per pixel');
    const offset = ico.readUInt32LE(e + 12);
    const png = ico.subarray(offset, offset + ico.readUInt32LE(e + 8));
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [size, size, 8, 6]);
  }
  assert.deepEqual(sizes, [256, 128, 64, 48, 32, 16]);
});
