// Running a program as another user (nobody, uid and gid 65534) in a test that
// runs as root. The checkout may sit below folders that only root can enter,
// so the files that such a process runs are copied to a fresh folder under the
// system's temporary folder that everyone can read.
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
export const nobody = { uid: 65534, gid: 65534 };
export const notRootReason = 'needs root to run a process as the user nobody';

// A fresh folder that every user can reach, for what another user's process
// runs, reads or writes: { dir, cleanup }.
export function folderForAnyone() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tesk-other-user-'));
  chmodSync(dir, 0o755);
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Copies the files (keeping their modes' execute bits) into a folder open to
// every user. Resolves to { paths, cleanup } with paths in the order given.
export function copyForAnyone(files) {
  const { dir, cleanup } = folderForAnyone();
  const paths = files.map((file) => {
    const copy = path.join(dir, path.basename(file));
    copyFileSync(file, copy);
    chmodSync(copy, 0o755);
    return copy;
  });
  return { paths, cleanup };
}
