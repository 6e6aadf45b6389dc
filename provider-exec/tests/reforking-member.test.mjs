// A member that never stays one process: it left the provider's group, ignores
// SIGTERM and re-forks every millisecond, each parent exiting at once, so that
// it lives on under pid 1 in ever new processes of the provider's session. A
// sweep can then find it only as the zombie of a generation whose successor
// it read too early to see. "group-absent" must never come while it lives;
// "group-unverifiable" is an honest answer when no sweep caught a generation
// alive before the kill deadline. TESK_REFORK_RUNS sets the number of runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRun, assertTreeGone, cleanUp, liveMembers, within } from './supervised.mjs';

const runs = Number(process.env.TESK_REFORK_RUNS ?? 200);
const parallel = 4;

async function oneRun(index, grace) {
  const run = startRun({ grace, args: ['refork'] });
  const what = `run ${index} (grace ${grace})`;
  try {
    await within(60000, run.start(), `${what}: the start`);
    await within(60000, run.ready(), `${what}: the provider`);
    run.send('term\n');
    const verdict = await within(60000, run.verdict(), `${what}: the verdict`);
    // Whatever lives at the verdict lives on (the chain never ends by itself),
    // so this check after it sees what the watcher should have found.
    const live = liveMembers(run);
    if (verdict === 'group-absent\n') {
      assert.deepEqual(live, [], `${what}: group-absent while the member lives`);
    } else {
      assert.equal(verdict, 'group-unverifiable\n', what);
    }
    return verdict;
  } finally {
    run.input('');  // the chain, if still alive, ends with its standard input
    await cleanUp(run);
    await assertTreeGone(run);
  }
}

test(`a re-forking member: no group-absent while it lives, in ${runs} runs`, { timeout: 600000 }, async () => {
  const verdicts = { absent: 0, unverifiable: 0 };
  let next = 0;
  async function lane() {
    while (next < runs) {
      const index = next++;
      const verdict = await oneRun(index, [0, 50, 200][index % 3]);
      verdicts[verdict === 'group-absent\n' ? 'absent' : 'unverifiable'] += 1;
    }
  }
  await Promise.all(Array.from({ length: parallel }, lane));
  console.log(`re-forking member, ${runs} runs: group-absent ${verdicts.absent} (each with nothing left), ` +
    `group-unverifiable ${verdicts.unverifiable}`);
});
