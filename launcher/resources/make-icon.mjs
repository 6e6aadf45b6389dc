#!/usr/bin/env node
// Draws the launcher's icon and writes tesk.ico: six PNG images of 256, 128,
// 64, 48, 32 and 16 pixels, 32 bits per pixel (RGBA). The picture is a rounded
// blue tile with a white prompt chevron and cursor bar, supersampled 4x4 so the
// edges are smooth at every size. Run it after changing the drawing and commit
// the new tesk.ico; the build uses the committed file.
//
//   node launcher/resources/make-icon.mjs [output.ico]
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sizes = [256, 128, 64, 48, 32, 16];
const samples = 4;

// Coverage of one point (unit square coordinates) by each shape.
function insideTile(x, y) {
  const r = 0.18, m = 0.04;
  const cx = Math.min(Math.max(x, m + r), 1 - m - r);
  const cy = Math.min(Math.max(y, m + r), 1 - m - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function distanceToSegment(x, y, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

function insideGlyph(x, y) {
  const stroke = 0.065;
  const chevron = Math.min(distanceToSegment(x, y, 0.24, 0.30, 0.46, 0.50),
    distanceToSegment(x, y, 0.46, 0.50, 0.24, 0.70));
  const bar = x >= 0.52 && x <= 0.78 && y >= 0.64 && y <= 0.76;
  return chevron <= stroke || bar;
}

function pixel(size, px, py) {
  let tile = 0, glyph = 0;
  for (let sy = 0; sy < samples; ++sy) {
    for (let sx = 0; sx < samples; ++sx) {
      const x = (px + (sx + 0.5) / samples) / size;
      const y = (py + (sy + 0.5) / samples) / size;
      if (insideTile(x, y)) { ++tile; if (insideGlyph(x, y)) ++glyph; }
    }
  }
  const n = samples * samples;
  if (tile === 0) return [0, 0, 0, 0];
  const g = glyph / tile;
  const shade = 1 - 0.25 * (py / size);  // a little darker towards the bottom
  const base = [0x25 * shade, 0x63 * shade, 0xEB * shade];
  const rgb = base.map((c) => Math.round(c * (1 - g) + 255 * g));
  return [...rgb, Math.round(255 * tile / n)];
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size) {
  const rows = Buffer.alloc(size * (1 + 4 * size));
  for (let y = 0; y < size; ++y) {
    const row = y * (1 + 4 * size);
    rows[row] = 0;  // filter: none
    for (let x = 0; x < size; ++x) Buffer.from(pixel(size, x, y)).copy(rows, row + 1 + 4 * x);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

function ico(images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);  // an icon
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    dir[e] = size >= 256 ? 0 : size;      // 0 stands for 256
    dir[e + 1] = size >= 256 ? 0 : size;
    dir[e + 2] = 0;                        // no palette
    dir.writeUInt16LE(1, e + 4);           // planes
    dir.writeUInt16LE(32, e + 6);          // bits per pixel
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([dir, ...images.map((i) => i.data)]);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? path.join(here, 'tesk.ico');
writeFileSync(output, ico(sizes.map((size) => ({ size, data: png(size) }))));
console.log(`wrote ${output}`);
