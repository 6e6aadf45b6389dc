// The rate of wrong verdicts for members that keep re-forking: a long run of
// its own, not part of the suite (provider-exec/tests/rate/run runs it over
// the table of shapes, users and loads). One line of figures per shape:
//   shape user load runs absent-while-alive absent unverifiable
// Environment: TESK_RATE_RUNS (runs per shape, 1000), TESK_RATE_PARALLEL (4),
// TESK_RATE_USER ("caller" or "nobody"), TESK_RATE_LOAD (a label for the line),
// TESK_RATE_SHAPES (comma-separated "MS/leave-group|stay/ignore-term|obey-term").
import { isRoot, nobody, copyForAnyone } from '../../../tests/support/other-user.mjs';
import {
  startRun, cleanUp, liveMembers, providerExec, treeProvider, within,
} from '../supervised.mjs';

const runs = Number(process.env.TESK_RATE_RUNS ?? 1000);
const parallel = Math.min(6, Number(process.env.TESK_RATE_PARALLEL ?? 4));
const user = process.env.TESK_RATE_USER ?? 'caller';
const load = process.env.TESK_RATE_LOAD ?? 'quiet';
const shapes = (process.env.TESK_RATE_SHAPES ??
  ['0', '1', '10'].flatMap((ms) => ['stay', 'leave-group'].flatMap((group) =>
    ['ignore-term', 'obey-term'].map((term) => `${ms}/${group}/${term}`))).join(','))
  .split(',');

let options = {};
let cleanupCopies = () => {};
if (user === 'nobody') {
  if (!isRoot) throw new Error('runs as nobody need root');
  const { paths: [supervisor, command], cleanup } = copyForAnyone([providerExec, treeProvider]);
  options = { supervisor, command, ...nobody, cwd: '/' };
  cleanupCopies = cleanup;
}

async function oneRun(args, grace) {
  const run = startRun({ ...options, grace, args });
  try {
    await within(60000, run.start(), 'the start');
    await within(60000, run.ready(), 'the provider');
    run.send('term\n');
    const verdict = await within(60000, run.verdict(), 'the verdict');
    // The chain never ends by itself: what lives now lived at the verdict.
    if (verdict === 'group-absent\n') return liveMembers(run).length > 0 ? 'wrong' : 'absent';
    return verdict === 'group-unverifiable\n' ? 'unverifiable' : 'other';
  } finally {
    run.input('');
    await cleanUp(run);
  }
}

try {
  for (const shape of shapes) {
    const [ms, group, term] = shape.split('/');
    const counts = { wrong: 0, absent: 0, unverifiable: 0, other: 0 };
    let next = 0;
    async function lane() {
      while (next < runs) {
        const index = next++;
        counts[await oneRun(['refork', ms, group, term], [0, 50, 200][index % 3])] += 1;
      }
    }
    await Promise.all(Array.from({ length: parallel }, lane));
    console.log(`${shape} ${user} ${load} ${runs} ${counts.wrong} ${counts.absent} ` +
      `${counts.unverifiable}${counts.other ? ` other ${counts.other}` : ''}`);
  }
} finally {
  cleanupCopies();
}
