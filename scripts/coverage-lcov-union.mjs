// Joins the lcov exports of several binaries that hold the same sources (the
// programs, their test builds and unit tests) into one figure per file: a
// line or a branch counts as run when any binary ran it. llvm-cov's own report
// over several binaries drops a function whose copies differ between them
// (built against compat's live and testing libraries, say); each binary's
// export reads its own copy right.
//
//   node scripts/coverage-lcov-union.mjs PREFIX < exports.lcov
// prints "FILE lines L% branches B%" per file under PREFIX, then "TOTAL ...".
import { readFileSync } from 'node:fs';

const prefix = process.argv[2] ?? '';
const files = new Map();
let current = null;
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (line.startsWith('SF:')) {
    const name = line.slice(3);
    if (!files.has(name)) files.set(name, { lines: new Map(), branches: new Map() });
    current = files.get(name);
  } else if (line.startsWith('DA:') && current) {
    const [number, count] = line.slice(3).split(',');
    current.lines.set(number, (current.lines.get(number) ?? 0) + Number(count));
  } else if (line.startsWith('BRDA:') && current) {
    const [number, block, branch, count] = line.slice(5).split(',');
    const key = `${number},${block},${branch}`;
    current.branches.set(key, (current.branches.get(key) ?? 0) + (count === '-' ? 0 : Number(count)));
  } else if (line === 'end_of_record') {
    current = null;
  }
}

const percent = (hit, found) => (found === 0 ? '      -' : `${(100 * hit / found).toFixed(2).padStart(6)}%`);
const hits = (map) => [...map.values()].filter((count) => count > 0).length;
let lines = 0, linesHit = 0, branches = 0, branchesHit = 0;
for (const name of [...files.keys()].sort()) {
  if (!name.startsWith(prefix)) continue;
  const file = files.get(name);
  const l = file.lines.size, lh = hits(file.lines), b = file.branches.size, bh = hits(file.branches);
  lines += l; linesHit += lh; branches += b; branchesHit += bh;
  console.log(`  ${name.slice(prefix.length).padEnd(48)} lines ${percent(lh, l)}  branches ${percent(bh, b)}`);
}
console.log(`  ${'TOTAL'.padEnd(48)} lines ${percent(linesHit, lines)}  branches ${percent(branchesHit, branches)}` +
  `  (${linesHit}/${lines} lines, ${branchesHit}/${branches} branches)`);
