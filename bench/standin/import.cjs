'use strict';
// A first import on its own: "hollet.open" over a folder of Markdown files, nested as people keep
// them (ten top folders, each with ten subfolders), timed from the request to its reply.
//   node bench/standin/import.cjs [path/to/core.cjs] [pages[,pages…]] [runs]
// Sizes default to 10,000 and 50,000 pages, three runs each (median and maximum). To count the
// disk syncs per page, run it under strace, which follows the core:
//   strace -f -c -e trace=fsync,fdatasync node bench/standin/import.cjs core.cjs 10000 1

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startCore } = require('./corepeer.cjs');

const corePath = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs'));
const SIZES = String(process.argv[3] || '10000,50000').split(',').map(Number);
const RUNS = Number(process.argv[4] || 3);

function writeFolder(folder, pages) {
  for (let i = 0; i < pages; i++) {
    const dir = path.join(folder, `Area ${i % 10}`, `Topic ${Math.floor(i / 10) % 10}`);
    if (i < 100) fs.mkdirSync(dir, { recursive: true });
    const text = `# Page ${i}\n\n${'Some words about the topic, with a [[link]] and *emphasis*. '.repeat(30)}\n`;
    fs.writeFileSync(path.join(dir, `Page ${String(i).padStart(6, '0')}.md`), text);
  }
}

async function importOnce(folder, pages) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-import-data-'));
  const core = startCore(corePath, data);
  try {
    const opened = await core.call('hollet.open', { path: folder });
    if (opened.message.error) throw new Error(opened.message.error.message);
    const snap = await core.call('snapshot');
    const nodes = snap.message.result.hollets[0].nodes.length;
    // 100 folder pages come with the files' pages.
    if (nodes !== pages + 110) throw new Error(`${nodes} nodes after importing ${pages} files`);
    return opened.ms;
  } finally {
    await core.stop();
    fs.rmSync(data, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`First import (${corePath})`);
  const rows = [];
  for (const pages of SIZES) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-import-'));
    const folder = path.join(root, 'workspace');
    try {
      writeFolder(folder, pages);
      const times = [];
      for (let run = 0; run < RUNS; run++) times.push(await importOnce(folder, pages));
      times.sort((a, b) => a - b);
      const row = { pages, median: times[Math.floor(times.length / 2)], max: times[times.length - 1] };
      rows.push(row);
      console.log(`${pages} pages: median ${(row.median / 1000).toFixed(2)} s, max ${(row.max / 1000).toFixed(2)} s, ` +
        `${Math.round(pages / (row.median / 1000))} pages/s`);
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
  console.log('\n| pages | import median | import max |');
  for (const r of rows) console.log(`| ${r.pages.toLocaleString('en')} | ${(r.median / 1000).toFixed(2)} s | ${(r.max / 1000).toFixed(2)} s |`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
