'use strict';
// A very large workspace beside a small one, read whole through the stand-in core:
//   node bench/standin/large.cjs [path/to/core.cjs] [pages] [--keep DIR]
// Seeds a data folder (one workspace of `pages` pages, 500 at the top and the rest beneath them,
// stored as one import pack, and one workspace of 3 pages), then starts the core, reads the
// snapshot with its node slices joined as the application joins them, and stops the core.
// Prints whether both workspaces came back whole, the bytes and replies it took, and the stop.
// With --keep, the data folder stays in DIR (for a run of the application over it).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore } = require('./corepeer.cjs');

const args = process.argv.slice(2);
const keepAt = args.indexOf('--keep');
const keep = keepAt >= 0 ? path.resolve(args.splice(keepAt, 2)[1]) : null;
const corePath = path.resolve(args[0] || path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs'));
const PAGES = Number(args[1] || 250000);

function seed(root) {
  fs.rmSync(root, { recursive: true, force: true });
  const data = path.join(root, 'data');
  const hollets = [];
  for (const [name, pages] of [['Large', PAGES], ['Small', 3]]) {
    const id = crypto.randomUUID();
    const folder = path.join(root, name);
    fs.mkdirSync(folder, { recursive: true });
    const dir = path.join(data, 'core', 'workspaces', id);
    fs.mkdirSync(path.join(dir, 'packs'), { recursive: true });
    fs.mkdirSync(path.join(dir, 'nodes'));
    fs.writeFileSync(path.join(dir, 'workspace.json'), JSON.stringify({ id, historyLimit: null }));
    const top = Math.min(500, pages);
    const tops = [];
    const nodes = [];
    for (let i = 0; i < pages; i++) {
      const nodeId = crypto.randomUUID();
      if (i < top) tops.push(nodeId);
      nodes.push({
        id: nodeId, parent_id: i < top ? null : tops[i % top], title: `${name} page ${String(i).padStart(6, '0')}`,
        kind: 'page', position: i, revision: 1, deleted: 0, status: 'ready', error: '',
        body: `# Page ${i}\n\nSome words about the topic ${i % 97}.\n`, pack: 'seed.json',
      });
    }
    fs.writeFileSync(path.join(dir, 'packs', 'seed.json'), JSON.stringify({ nodes }));
    hollets.push({ id, name, path: folder });
  }
  fs.writeFileSync(path.join(data, 'core', 'hollets.json'), JSON.stringify({ hollets }));
  return data;
}

async function main() {
  const root = keep ?? fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-large-'));
  const data = seed(root);
  console.log(`Stand-in core, a workspace of ${PAGES} pages beside one of 3 (${corePath})`);
  const started = performance.now();
  const core = startCore(corePath, data);
  const first = await core.call('snapshot');
  console.log(`first "snapshot" reply after ${(performance.now() - started).toFixed(0)} ms from the start: ` +
    (first.message.error ? `error “${first.message.error.message}”` : `${(first.bytes / 1e6).toFixed(1)} MB`));
  const whole = await core.snapshot();
  if (whole.message.error) {
    console.log(`whole snapshot: error “${whole.message.error.message}”`);
  } else {
    const counts = whole.message.result.hollets.map((h) => `${h.name} ${h.nodes.length} nodes`).join(', ');
    console.log(`whole snapshot: ${counts}; ${(whole.bytes / 1e6).toFixed(1)} MB in ${whole.replies} replies, ${whole.ms.toFixed(0)} ms`);
  }
  const stopping = performance.now();
  await core.stop();
  console.log(`stop: ${(performance.now() - stopping).toFixed(0)} ms`);
  if (keep) console.log(`data folder kept: ${data}`);
  else fs.rmSync(root, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
