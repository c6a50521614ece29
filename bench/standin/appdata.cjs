'use strict';
// The stand-in core alone over bench/app's prepared workspaces, doing what the application asks
// of it in bench/app's rows: a start to the first "snapshot" reply, a new page and its rename
// each followed by the snapshot the "changed" event asks for, common and rare word searches, and
// the core's memory after that work. Several cores can run side by side, taking turns, so that a
// before/after comparison sees the same machine load.
//   node bench/standin/appdata.cjs [--core NAME=path/to/core.cjs]… [--pages 10000,50000]
//        [--runs 3] [--changes 5] [--bench-dir build/bench-app]
// The workspaces are bench/app's: build/bench-app/<pages>/corvel-pristine (bench/app/run or
// bench/app/prepare.cjs make them). Each run works on a fresh copy of it under the system's
// temporary folder, which is removed afterwards.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startCore } = require('./corepeer.cjs');

const root = path.resolve(__dirname, '..', '..');

function options(argv) {
  const out = { nodeArgs: [], cores: [], pages: [10000, 50000], runs: 3, changes: 5, benchDir: path.join(root, 'build', 'bench-app') };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--core': {
        const at = value.indexOf('=');
        out.cores.push(at > 0 ? { name: value.slice(0, at), path: path.resolve(value.slice(at + 1)) } : { name: path.basename(path.dirname(path.resolve(value))), path: path.resolve(value) });
        break;
      }
      case '--pages': out.pages = value.split(',').map(Number); break;
      case '--runs': out.runs = Number(value); break;
      case '--changes': out.changes = Number(value); break;
      case '--bench-dir': out.benchDir = path.resolve(value); break;
      case '--node-args': out.nodeArgs = value.split(' ').filter(Boolean); break;
      default: throw new Error(`Unknown option ${argv[i]}`);
    }
    i++;
  }
  if (out.cores.length === 0) out.cores.push({ name: 'core', path: path.join(root, 'resources', 'core', 'core.cjs') });
  return out;
}

// A copy of the pristine data folder and workspace, the registry pointing at the copy. `cp -a`
// keeps the folders' modification times, which the node index is checked against.
function freshCopy(pristine) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-appdata-'));
  for (const name of ['data', 'pages']) {
    const copied = spawnSync('cp', ['-a', path.join(pristine, name), path.join(dir, name)], { encoding: 'utf8' });
    if (copied.status !== 0) throw new Error(copied.stderr);
  }
  const registryPath = path.join(dir, 'data', 'core', 'hollets.json');
  const registry = JSON.parse(fs.readFileSync(registryPath, 'utf8'));
  for (const entry of registry.hollets) entry.path = path.join(dir, 'pages');
  fs.writeFileSync(registryPath, JSON.stringify(registry));
  const marker = JSON.parse(fs.readFileSync(path.join(dir, 'data', 'bench-app.json'), 'utf8'));
  return { dir, data: path.join(dir, 'data'), marker };
}

// Proportional set size of a process in MB.
function pssMB(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+)/m.exec(text)[1]) / 1024;
}

const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

// Processor time a process has used so far (user and system), in ms: beside wall time on a busy
// machine.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  // utime and stime, in clock ticks of 10 ms (USER_HZ on Linux).
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

async function runOnce(core, pristine, { changes, nodeArgs }) {
  const { dir, data, marker } = freshCopy(pristine);
  const row = {};
  const spawned = process.hrtime.bigint();
  const peer = startCore(core.path, data, {}, nodeArgs);
  try {
    const call = async (method, params = {}) => {
      const { message, ms: took } = await peer.call(method, params);
      if (message.error) throw new Error(`${method}: ${message.error.message}`);
      return { result: message.result, ms: took };
    };
    // The application asks for the snapshot as soon as the core is spawned.
    const firstLine = peer.call('snapshot');
    const first = await firstLine;
    row.firstReply = ms(spawned);
    if (first.message.error) throw new Error(first.message.error.message);
    const hollet = first.message.result.hollets.find((h) => h.id === marker.holletId);
    let nodes = hollet.nodes.length;
    let token = hollet.nodesNext;
    while (token !== undefined) {
      const slice = await call('snapshot.nodes', { token });
      nodes += slice.result.nodes.length;
      token = slice.result.next;
    }
    row.firstSnapshot = ms(spawned);
    row.firstSnapshotCpu = cpuMs(peer.pid);
    row.nodes = nodes;

    const snapshot = async () => (await peer.snapshot()).ms;
    const creates = [];
    const renames = [];
    const createSnapshots = [];
    const renameSnapshots = [];
    for (let i = 0; i < changes; i++) {
      const created = await call('page.create', { holletId: marker.holletId, parentId: marker.lastOpenId, title: 'Untitled' });
      creates.push(created.ms);
      createSnapshots.push(await snapshot());
      const renamed = await call('page.update', { holletId: marker.holletId, id: created.result.id, expectedRevision: 1, title: `Benchmark page ${i + 1}` });
      renames.push(renamed.ms);
      renameSnapshots.push(await snapshot());
    }
    Object.assign(row, { creates, createSnapshots, renames, renameSnapshots });
    // The same query in five spellings of its case: the core keeps the last reply of the same text.
    const searches = async (query) => {
      const times = [];
      for (let i = 0; i < 5; i++) {
        const spelled = [...query].map((c, at) => ((i >> at) & 1 ? c.toUpperCase() : c)).join('');
        times.push((await call('search', { holletId: marker.holletId, query: spelled })).ms);
      }
      return times;
    };
    // The first search waits for the search index made after the start.
    row.firstSearch = (await call('search', { holletId: marker.holletId, query: 'the' })).ms;
    row.common = await searches('the');
    row.rare = await searches('quokkaesque');
    row.pss = pssMB(peer.pid);
    row.workCpu = cpuMs(peer.pid);
    const stopping = process.hrtime.bigint();
    await peer.stop();
    row.stop = ms(stopping);
  } finally {
    await peer.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return row;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};

function report(results, opts) {
  const fmt = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1));
  const rows = [
    ['spawn → first "snapshot" reply', (r) => [r.firstReply]],
    ['spawn → all node slices', (r) => [r.firstSnapshot]],
    ['  the core\'s processor time by then', (r) => [r.firstSnapshotCpu]],
    ['page.create reply', (r) => r.creates],
    ['  then the snapshot', (r) => r.createSnapshots],
    ['page.update (title) reply', (r) => r.renames],
    ['  then the snapshot', (r) => r.renameSnapshots],
    ['first search "the" after start', (r) => [r.firstSearch]],
    ['search "the"', (r) => r.common],
    ['search rare word', (r) => r.rare],
    ['core PSS after the work (MB)', (r) => [r.pss]],
    ['core processor time after the work', (r) => [r.workCpu]],
    ['stop', (r) => [r.stop]],
  ];
  for (const pages of opts.pages) {
    const header = ['figure (median of all, ms)', ...opts.cores.map((c) => c.name)];
    const lines = [header, header.map(() => '---')];
    for (const [label, pick] of rows) {
      lines.push([label, ...opts.cores.map((c) => {
        const runs = results.filter((r) => r.pages === pages && r.core === c.name && !r.failed);
        if (runs.length === 0) return '–';
        const values = runs.flatMap((r) => pick(r));
        return `${fmt(median(values))} (max ${fmt(Math.max(...values))})`;
      })]);
    }
    console.log(`\n${pages.toLocaleString('en')} pages, ${opts.runs} run(s) per core, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} at the end`);
    console.log(lines.map((cells) => `| ${cells.join(' | ')} |`).join('\n'));
    for (const r of results) if (r.pages === pages && r.failed) console.log(`${r.core} failed: ${r.failed}`);
  }
}

async function main() {
  const opts = options(process.argv.slice(2));
  const results = [];
  for (const pages of opts.pages) {
    const pristine = path.join(opts.benchDir, String(pages), 'corvel-pristine');
    if (!fs.existsSync(path.join(pristine, 'data', 'bench-app.json'))) {
      throw new Error(`${pristine} is missing: run bench/app/run --pages ${pages} (or bench/app/prepare.cjs) first.`);
    }
    for (let run = 0; run < opts.runs; run++) {
      for (const core of opts.cores) {
        const load = os.loadavg()[0];
        let row;
        try {
          row = await runOnce(core, pristine, opts);
        } catch (error) {
          row = { failed: error.message };
        }
        results.push({ pages, core: core.name, run, load, ...row });
        process.stderr.write(`${pages} ${core.name} run ${run + 1}: load ${load.toFixed(1)} ${row.failed ? `failed: ${row.failed}` : `first snapshot ${row.firstSnapshot.toFixed(0)} ms, create ${median(row.creates).toFixed(0)}+${median(row.createSnapshots).toFixed(0)} ms, rename ${median(row.renames).toFixed(0)}+${median(row.renameSnapshots).toFixed(0)} ms, "the" ${median(row.common).toFixed(0)} ms, PSS ${row.pss.toFixed(0)} MB`}\n`);
      }
    }
  }
  report(results, opts);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
