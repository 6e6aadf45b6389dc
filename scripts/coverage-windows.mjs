// The report of scripts/coverage-windows: line coverage per source file of the
// Windows programs, from gcov's JSON over every counter folder of the build.
// A source compiled into several programs (tesk and tesk-faults, say) counts
// a line as run when any of them ran it.
//
//   node scripts/coverage-windows.mjs ROOT BUILD GCOV
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';

const [root, build, gcov] = process.argv.slice(2);

function counterFolders(dir, found = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) counterFolders(full, found);
    else if (entry.name.endsWith('.gcda') && !found.includes(dir)) found.push(dir);
  }
  return found;
}

const lines = new Map();  // source -> Map(line -> run?)
for (const folder of [path.join(build, 'launcher'), path.join(build, 'db-retire')].flatMap((d) => counterFolders(d))) {
  const counters = readdirSync(folder).filter((f) => f.endsWith('.gcda')).map((f) => path.join(folder, f));
  const out = execFileSync(gcov, ['-j', '-t', '-o', folder, ...counters],
    { cwd: build, encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  for (const text of out.split('\n').filter((l) => l.startsWith('{'))) {
    for (const file of JSON.parse(text).files) {
      const source = path.relative(root, path.resolve(build, file.file));
      if (!/^(launcher|db-retire|windows-command-line)\//.test(source) || source.includes('/tests/')) continue;
      const seen = lines.get(source) ?? new Map();
      for (const line of file.lines) {
        seen.set(line.line_number, (seen.get(line.line_number) ?? false) || line.count > 0);
      }
      lines.set(source, seen);
    }
  }
}

let total = 0, run = 0;
for (const source of [...lines.keys()].sort()) {
  const seen = [...lines.get(source).values()];
  const covered = seen.filter(Boolean).length;
  total += seen.length;
  run += covered;
  console.log(`${source.padEnd(44)} ${(100 * covered / seen.length).toFixed(1).padStart(5)}% of ${seen.length} lines`);
}
console.log(`${'total'.padEnd(44)} ${(100 * run / total).toFixed(1).padStart(5)}% of ${total} lines`);
