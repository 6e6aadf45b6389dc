// Drive types and file systems: a database on a removable drive or on a volume
// that is not NTFS is not eligible (4). Wine takes both from its drive
// configuration: a drive letter marked "floppy" in HKLM\Software\Wine\Drives is
// removable, and a drive whose device link ("s::") names a FAT32 image reports
// that file system. Changing the drive table restarts the wineserver, which would
// end the Wine runs of every other test in the build's shared prefix, so this
// file works in a prefix of its own and stops that prefix's wineserver at the end.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { sourceDir, tempDir } from '../../tests/support/harness.mjs';
import { converse, tool } from './session.mjs';

const windows = process.env.TESK_PRESET_SYSTEM === 'Windows';
const native = process.platform === 'win32';
const mkfsVfat = !native && ['/usr/sbin/mkfs.vfat', '/sbin/mkfs.vfat'].find((p) => existsSync(p));
const skip = (!windows && 'Windows build only') ||
  (native && 'Wine only: the removable drive and the FAT32 volume come from Wine\'s drive table, ' +
    'which a Windows system does not have (tests/support/WINE.md, "Drive types and file systems")') ||
  (!mkfsVfat && 'mkfs.vfat (dosfstools) is missing; scripts/install-deps installs it');

let wine;
let area;
if (!skip) {
  area = tempDir('drives');
  process.env.WINEPREFIX = path.join(area.dir, 'prefix');
  wine = await import('../../tests/support/wine.mjs');
  after(() => {
    spawnSync(path.join(sourceDir, 'scripts', 'wine-session'), ['stop'],
      { env: wine.wineEnv(), stdio: 'ignore' });
    area.cleanup();
  });
}

// Drive R: is a folder on the build tree marked removable; drive S: a folder
// whose device is a FAT32 image made by mkfs.vfat (never mounted).
function configureDrives() {
  wine.ensureSession();
  const removable = path.join(area.dir, 'removable');
  const fat = path.join(area.dir, 'fat');
  const image = path.join(area.dir, 'fat32.img');
  mkdirSync(removable);
  mkdirSync(fat);
  const made = spawnSync(mkfsVfat, ['-C', '-F', '32', image, '40000'], { stdio: 'ignore' });
  assert.equal(made.status, 0, 'mkfs.vfat');
  const devices = path.join(wine.prefix, 'dosdevices');
  symlinkSync(removable, path.join(devices, 'r:'));
  symlinkSync(fat, path.join(devices, 's:'));
  symlinkSync(image, path.join(devices, 's::'));
  wine.setDriveType('r:', 'floppy');
  return { removable, fat };
}

async function runTool(args) {
  const session = converse(wine, tool, args);
  session.end('retire 0\n');
  return session.finish();
}

test('a removable drive and a FAT32 volume are not eligible (4)', { skip }, async () => {
  const { removable, fat } = configureDrives();
  writeFileSync(path.join(removable, 'state.db'), 'x');
  writeFileSync(path.join(fat, 'state.db'), 'x');
  const cases = [
    { name: 'removable drive', file: 'R:\\state.db', status: 4, left: path.join(removable, 'state.db') },
    { name: 'FAT32 volume', file: 'S:\\state.db', status: 4, left: path.join(fat, 'state.db') },
  ];
  for (const c of cases) {
    for (const mode of [[], ['--check']]) {
      const r = await runTool([c.file, ...mode]);
      assert.equal(r.status, c.status, `${c.name} ${mode}`);
      assert.equal(r.stdout.length, 0, `${c.name} ${mode}: ${r.stdout}`);
      assert.ok(existsSync(c.left));
    }
  }
  // The same prefix's Z: drive (fixed, NTFS) still takes a file, for contrast.
  const plain = path.join(area.dir, 'plain.db');
  writeFileSync(plain, 'x');
  const r = await runTool([wine.winPath(plain)]);
  assert.equal(r.status, 0);
  assert.equal(r.stdout.toString(), 'locked\r\nretired\r\n');
  assert.ok(!existsSync(plain));
});
