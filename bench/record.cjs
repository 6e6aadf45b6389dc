// The figures of a bench run, kept. Each bench script records every measure it
// prints with record(); scripts/bench gathers the records of one run into
// build/bench/<time>.json and ends with a summary line naming each goal missed.
//
// A measure: ours (a number and its unit), its peer (what a user would run
// instead) and its floor (the least any program doing the job must spend),
// each optional. Every ratio reads ours / the other: each of peer and floor
// gets its own (a bench that measures it pairwise gives it as ratio), and the
// measure's ratio is that of the goal's other, else the peer's, else the
// floor's; a goal is a bound on that ratio ("at most"), or a bound on ours
// itself (of 'ours', "below": a measure of memory, for instance).
//
//   record({ bench, measure, unit, ours, peer: { name, value[, ratio] }, floor: { ... },
//            goal: { of: 'peer' | 'floor', atMost } | { of: 'ours', below } })
//   node bench/record.cjs '<the same object as JSON>'
//   node bench/record.cjs --summary RECORDS.jsonl OUT.json
const fs = require('node:fs');

function withRatio(ours, other) {
  if (!other) return null;
  let ratio = other.ratio ?? null;
  if (ratio === null && other.value > 0 && Number.isFinite(ours)) ratio = ours / other.value;
  return { name: other.name, value: other.value, ratio };
}

function complete(m) {
  for (const field of ['bench', 'measure', 'unit']) {
    if (typeof m[field] !== 'string' || m[field] === '') throw new Error(`bench record without ${field}`);
  }
  if (m.goal && !['peer', 'floor', 'ours'].includes(m.goal.of)) throw new Error(`${m.measure}: goal of ${m.goal.of}`);
  if (m.goal?.of === 'ours' && !Number.isFinite(m.goal.below)) throw new Error(`${m.measure}: goal without a bound`);
  const peer = withRatio(m.ours, m.peer);
  const floor = withRatio(m.ours, m.floor);
  const primary = m.goal && m.goal.of !== 'ours' ? { peer, floor }[m.goal.of] : (peer ?? floor);
  const ratio = primary?.ratio ?? null;
  let goal = null;
  if (m.goal?.of === 'ours') {
    goal = { of: 'ours', below: m.goal.below, met: Number.isFinite(m.ours) && m.ours < m.goal.below };
  } else if (m.goal) {
    goal = { of: m.goal.of, atMost: m.goal.atMost, met: ratio !== null && ratio <= m.goal.atMost };
  }
  return { bench: m.bench, measure: m.measure, unit: m.unit, ours: m.ours, peer, floor, ratio, goal };
}

function record(m) {
  const line = JSON.stringify(complete(m));
  const file = process.env.TESK_BENCH_RECORDS;
  if (file) fs.appendFileSync(file, `${line}\n`);
}

function describeMiss(m) {
  if (m.goal.of === 'ours') return `${m.bench}: ${m.measure} = ${Number(m.ours).toPrecision(3)} ${m.unit} (goal < ${m.goal.below})`;
  const other = m[m.goal.of];
  const ratio = m.ratio === null ? 'no ratio' : m.ratio.toPrecision(3);
  return `${m.bench}: ${m.measure} / ${other?.name ?? m.goal.of} = ${ratio} (goal <= ${m.goal.atMost})`;
}

// The run's file and its closing line; the line names every goal missed.
function summarise(recordsFile, outFile, meta = {}) {
  const text = fs.existsSync(recordsFile) ? fs.readFileSync(recordsFile, 'utf8') : '';
  const measures = text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const missed = measures.filter((m) => m.goal && !m.goal.met);
  const goals = measures.filter((m) => m.goal).length;
  fs.writeFileSync(outFile, `${JSON.stringify({ ...meta, measures, missed: missed.map(describeMiss) }, null, 2)}\n`);
  const head = `bench: ${measures.length} measures, ${goals} goals`;
  return missed.length === 0
    ? `${head}, every goal met (${outFile})`
    : `${head}, ${missed.length} missed: ${missed.map(describeMiss).join('; ')} (${outFile})`;
}

module.exports = { record, summarise };

if (require.main === module) {
  const [first, ...rest] = process.argv.slice(2);
  if (first === '--summary') {
    const [recordsFile, outFile] = rest;
    const meta = { started: process.env.TESK_BENCH_STARTED ?? null,
      commit: process.env.TESK_BENCH_COMMIT ?? null, host: require('node:os').hostname() };
    console.log(summarise(recordsFile, outFile, meta));
  } else {
    record(JSON.parse(first));
  }
}
