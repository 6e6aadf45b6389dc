// Supervised runs beside streams of short-lived processes of this user that end
// as orphans under pid 1, as a busy machine's short-lived services do. Those
// processes come and go while a sweep reads the table, so scans of them fail
// when they end in between; their ends say nothing about the tree, so the
// verdict must still be "group-absent". The run has a private pid namespace
// whose init reaps at once, as launchd does: a host's own pid 1 may reap such
// orphans so late that thousands of zombies fill the process table of every
// other test on the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startRun, assertTreeGone, cleanUp, processInfo, within } from '../supervised.mjs';

const runs = 20;

// Two loops, each starting orphans that live 1 to 9 ms, one after another.
// A loop stops by itself after ten minutes or once this test process is gone,
// so that no stream outlives a test that could not end it.
const churnLoop = 'while [ $SECONDS -lt 600 ] && kill -0 "$1" 2>/dev/null; do '
  + '(sleep 0.00$((RANDOM % 9 + 1)) &); done';

function startChurn(t) {
  for (let i = 0; i < 2; i++) {
    const churn = spawn('/bin/bash', ['-c', churnLoop, 'churn', String(process.pid)],
      { detached: true, stdio: 'ignore' });
    t.after(() => { try { process.kill(-churn.pid, 'SIGKILL'); } catch {} });
  }
}

test(`the usual escapes beside a stream of short-lived orphans: group-absent in ${runs} of ${runs} runs`,
  { timeout: 600000 }, async (t) => {
    startChurn(t);
    let next = 0;
    async function lane() {
      while (next < runs) {
        const index = next++;
        const run = startRun({ grace: 3000, args: ['escapes'] });
        try {
          await within(60000, run.start(), `run ${index}: the start`);
          const roles = await within(60000, run.ready(), `run ${index}: the provider`);
          const escaped = [...roles['setsid-child'], ...roles.orphan, ...roles.daemon];
          run.send('term\n');
          assert.equal(await within(60000, run.verdict(), `run ${index}: the verdict`),
            'group-absent\n', `run ${index}`);
          assert.equal(await run.report.ended, '{"code":null,"signal":9}\n', `run ${index}`);
          for (const pid of escaped) {
            const info = processInfo(pid);
            assert.ok(!info || info.state === 'Z', `run ${index}: ${pid} still runs`);
          }
        } finally {
          await cleanUp(run);
          await assertTreeGone(run, 20000);
        }
      }
    }
    await Promise.all(Array.from({ length: 4 }, lane));
  });
