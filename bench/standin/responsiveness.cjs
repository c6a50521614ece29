'use strict';
// Whether the stand-in core keeps answering while one request is heavy, measured as the
// application sees it (from writing the request line to reading the reply line):
//   node bench/standin/responsiveness.cjs [path/to/core.cjs] [files]
// 1. "page.create" with a 100,000-character title, then "snapshot" sent right after it.
//    Targets: the title answered within 100 ms, the snapshot right after it.
// 2. A 10 MB page saved ("page.update"), then "page.read" of a small page sent right after it.
//    Target: the small read is not held behind the save (well under 100 ms).
// 3. "hollet.open" on a folder of 50,000 Markdown files while "snapshot" is sent every 50 ms.
//    Target: every snapshot answered within 200 ms while the import runs.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startCore: startCoreAt } = require('./corepeer.cjs');

const corePath = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs'));
const FILES = Number(process.argv[3] || 50000);

function startCore(data) {
  return startCoreAt(corePath, data);
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `${sorted.length} answered: median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-bench-'));
  const data = path.join(root, 'data');
  const small = path.join(root, 'small');
  const large = path.join(root, 'large');
  fs.mkdirSync(small);
  for (let d = 0; d < 50; d++) fs.mkdirSync(path.join(large, `Folder ${d}`), { recursive: true });
  for (let i = 0; i < FILES; i++) {
    fs.writeFileSync(path.join(large, `Folder ${i % 50}`, `Page ${i}.md`), `# Page ${i}\n\nSome words about topic ${i % 97}.\n`);
  }
  console.log(`Stand-in core responsiveness (${corePath})`);

  const core = startCore(data);
  const ws = (await core.call('hollet.open', { path: small })).message.result.id;
  const title = 'A long title '.repeat(8000).slice(0, 100000);
  const titleTimes = [];
  const afterTimes = [];
  let outcome = '';
  for (let i = 0; i < 20; i++) {
    const creating = core.call('page.create', { holletId: ws, parentId: null, title });
    const after = core.call('snapshot');
    const created = await creating;
    titleTimes.push(created.ms);
    afterTimes.push((await after).ms);
    outcome = created.message.error ? `refused: “${created.message.error.message}”` : 'created';
  }
  console.log(`page.create, 100,000-character title (${outcome}): ${summary(titleTimes)}   target < 100 ms`);
  console.log(`snapshot sent right after it: ${summary(afterTimes)}`);

  const big = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Big' })).message.result.id;
  const little = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Little', body: 'a few words' })).message.result.id;
  const saveTimes = [];
  const readTimes = [];
  let revision = 1;
  for (let i = 0; i < 5; i++) {
    const body = `${i} ${'Ten megabytes of text, line after line.\n'.repeat(256000)}`;
    const saving = core.call('page.update', { holletId: ws, id: big, expectedRevision: revision, body });
    // The save's line is long: the read is written once the core has it.
    await new Promise((resolve) => setTimeout(resolve, 20));
    const reading = core.call('page.read', { holletId: ws, id: little });
    const saved = await saving;
    if (saved.message.error) throw new Error(saved.message.error.message);
    revision = saved.message.result.revision;
    saveTimes.push(saved.ms);
    readTimes.push((await reading).ms);
  }
  console.log(`page.update, a 10 MB page: ${summary(saveTimes)}`);
  console.log(`page.read of a small page sent 20 ms after it: ${summary(readTimes)}   target < 100 ms`);
  // What the 10 MB line alone costs the read behind it: the same read behind a request of that
  // size that does nothing.
  const lineTimes = [];
  for (let i = 0; i < 5; i++) {
    const pad = `${i} ${'Ten megabytes of text, line after line.\n'.repeat(256000)}`;
    const padded = core.call('page.read', { holletId: ws, id: little, pad });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const reading = core.call('page.read', { holletId: ws, id: little });
    await padded;
    lineTimes.push((await reading).ms);
  }
  console.log(`the same read behind a 10 MB request that changes nothing: ${summary(lineTimes)}`);

  let done = false;
  const opening = core.call('hollet.open', { path: large }).then((reply) => {
    done = true;
    return reply;
  });
  const times = [];
  while (!done) {
    const started = Date.now();
    const reply = await core.call('snapshot');
    if (!done) times.push(reply.ms);
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, 50 - (Date.now() - started))));
  }
  const opened = await opening;
  console.log(`hollet.open importing ${FILES} files: ${(opened.ms / 1000).toFixed(1)} s`);
  console.log(`snapshot during the import: ${summary(times)}   target < 200 ms`);
  await core.stop();
  fs.rmSync(root, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
