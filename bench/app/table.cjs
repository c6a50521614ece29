'use strict';
// Prints the application benchmark's table from the figures of each size:
//   node bench/app/table.cjs DIR [DIR…]   (each DIR holds app.json and zim.json; every size is
//                                          judged against the targets with its own zim figures,
//                                          the growth is the last size's over the first's)

const fs = require('node:fs');
const path = require('node:path');

function read(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim();
  } catch {
    return '';
  }
}

const sorted = (values) => [...values].sort((a, b) => a - b);
function stats(value) {
  if (typeof value === 'number') return { median: value, max: value, single: true };
  if (!Array.isArray(value) || value.length === 0) return null;
  const s = sorted(value);
  const middle = s.length >> 1;
  // An even count's median lies between its two middle values, as bench_app prints it.
  const median = s.length % 2 === 1 ? s[middle] : (s[middle - 1] + s[middle]) / 2;
  return { median, max: s[s.length - 1], single: s.length === 1 };
}

const number = (value) =>
  value >= 100 ? value.toFixed(0) : value >= 10 ? value.toFixed(1) : value >= 0.1 || value === 0 ? value.toFixed(2) : value.toPrecision(2);
function cell(s, unit) {
  if (!s) return '—';
  return s.single ? `${number(s.median)} ${unit}` : `${number(s.median)} / ${number(s.max)} ${unit}`;
}
const thousands = (n) => n.toLocaleString('en-US');

// Each row: the figure, where it is read, its target and how the target is judged (s: the
// figure's median and max at one size, z: zim's at that size, first: the figure at the first
// size). A row without a zim figure where its target needs one is not judged.
// Past 50,000 pages the start and memory are judged against fixed targets (zim's index of such a
// notebook takes hours to build, so it is seldom beside them).
const LARGE = 50000;
const seconds = (limit) => ({ target: `≤ ${limit} s (median)`, met: (s) => s.median <= limit * 1000 });
const largeStart = (at100k, above) => (pages) => (pages <= LARGE ? null : seconds(pages <= 100000 ? at100k : above));
const largeMemory = (pages) => (pages <= LARGE ? null : { target: '≤ 500 MB', met: (s) => s.max <= 500 });
// A start after a kill -9 right after changes, and the core's peak, have targets only at the
// largest size measured for them; smaller sizes are shown for information.
const FULL = 250000;
const killedStart = (pages) => (pages < FULL ? null : seconds(8));
const corePeak = (pages) => (pages < FULL ? null : { target: '≤ 600 MB', met: (s) => s.max <= 600 });
// The core's memory through an import: its peak, and its size after a minute of quiet over a
// fresh start's; smaller sizes for information.
const importPeak = (pages) => (pages < FULL ? null : { target: '≤ 800 MB (every run)', met: (s) => s.max <= 800 });
const quietAbove = (pages) => (pages < FULL ? null : { target: '≤ 15 % (every run)', met: (s) => s.max <= 15 });
// Every core's stop, the killed ones (which did not stop by themselves) among them.
const stopsOf = (app) =>
  app?.coreStopMs || app?.coreStopKilledMs ? [...(app.coreStopMs ?? []), ...(app.coreStopKilledMs ?? [])] : undefined;

const ROWS = [
  { figure: 'start, outline rows drawn', key: 'outlineRowsMs', zim: 'startMs', unit: 'ms', target: '≤ ½ zim start (median)',
    needsZim: true, met: (s, z) => s.median <= z.median / 2, at: largeStart(2, 4) },
  { figure: 'start, last-open page editable', key: 'coldStartMs', zim: 'startMs', unit: 'ms', target: '≤ zim start (median)',
    needsZim: true, met: (s, z) => s.median <= z.median, at: largeStart(3, 5) },
  // A quit right after changes (the application's second, then SIGKILL) leaves them logged
  // beside the node index: the next start is judged as a start from settled data.
  { figure: 'start after a quit right after changes, outline rows', key: 'changedStartRowsMs', zim: 'startMs', unit: 'ms',
    target: '≤ ½ zim start (median)', needsZim: true, met: (s, z) => s.median <= z.median / 2, at: largeStart(2, 4) },
  { figure: 'start after a kill -9 right after changes, outline rows', key: 'killedStartRowsMs', unit: 'ms',
    target: '(info)', met: null, at: killedStart },
  { figure: 'first search after a start', key: 'firstSearchMs', unit: 'ms', target: '< 1 s (median)',
    met: (s) => s.median < 1000 },
  // Sent as soon as the start's rows show, with the changes still logged beside the node index.
  { figure: 'first search after a start after a quit right after changes', key: 'changedStartSearchMs', unit: 'ms',
    target: '< 1 s (median)', met: (s) => s.median < 1000 },
  { figure: 'first search after a start after a kill -9 right after changes', key: 'killedStartSearchMs', unit: 'ms',
    target: '< 1 s (median)', met: (s) => s.median < 1000 },
  // A launch 0.5 s after a Ctrl+Q one second after a first import of the whole folder: its rows
  // from the launch, all waiting for the old core's stop included, and a search sent at them.
  { figure: 'start after a quit right after a first import, outline rows', key: 'importStartRowsMs', unit: 'ms',
    target: '≤ 4 s (median)', met: (s) => s.median <= 4000 },
  { figure: 'start after a quit right after a first import, first search', key: 'importStartSearchMs', unit: 'ms',
    target: '≤ 1 s from its rows (median)', met: (s) => s.median <= 1000 },
  // Changes right after such a start, and a kill -9 of the application and its core 3 s after
  // its launch.
  { figure: 'start after a kill -9 soon after such a start, outline rows', key: 'importKilledRowsMs', unit: 'ms',
    target: '≤ 4 s (median)', met: (s) => s.median <= 4000 },
  { figure: 'start after a kill -9 soon after such a start, first search', key: 'importKilledSearchMs', unit: 'ms',
    target: '≤ 1 s from its rows (median)', met: (s) => s.median <= 1000 },
  { figure: 'core stop, input closed to exit', key: 'coreStopMs', values: stopsOf, unit: 'ms',
    target: '< 2 s (every one, none killed)', met: (s, z, first, app) => s.max < 2000 && !app.coreStopKilledMs?.length },
  { figure: 'page switch', key: 'switchMs', unit: 'ms', target: '< 100 ms median, < 200 ms max',
    met: (s) => s.median < 100 && s.max < 200 },
  { figure: 'create page, to its row', key: 'createMs', unit: 'ms', target: '< 100 ms (median)', met: (s) => s.median < 100 },
  { figure: 'rename page, to its row', key: 'renameMs', unit: 'ms', target: '< 100 ms (median)', met: (s) => s.median < 100 },
  { figure: 'move of a subtree of 100 pages', key: 'moveSubtreeMs', unit: 'ms', target: '≤ 300 ms (median)',
    met: (s) => s.median <= 300 },
  { figure: 'event-loop gap, per refresh', key: 'refreshStallMs', unit: 'ms', target: '≤ 16 ms (every one)',
    met: (s) => s.max <= 16 },
  { figure: 'event-loop gap, typing', key: 'typingGapMs', unit: 'ms', target: '≤ 16 ms (every run)',
    met: (s) => s.max <= 16 },
  { figure: 'event-loop gap, search', key: 'searchGapMs', unit: 'ms', target: '≤ 16 ms (every search)',
    met: (s) => s.max <= 16 },
  { figure: 'keystroke to buffer', key: 'keyToBufferMs', unit: 'ms', target: '< 16 ms (median)', met: (s) => s.median < 16 },
  { figure: 'search, rare word', key: 'searchRareMs', zim: 'searchRareMs', unit: 'ms', target: '< 100 ms (median)',
    met: (s) => s.median < 100 },
  { figure: 'search, common word', key: 'searchCommonMs', zim: 'searchCommonMs', unit: 'ms',
    target: '< 100 ms (median) at the first size; later sizes ≤ 3× it',
    met: (s, z, first) => (first ? s.median <= 3 * first.median : s.median < 100) },
  { figure: 'idle window, app + core processor', key: 'idleCpuPercent', unit: '%', target: '≤ 1 % of one processor',
    met: (s) => s.max <= 1 },
  { figure: 'memory, application', key: 'appRssMB', unit: 'MB', target: '< 400 MB (info)', met: null },
  { figure: 'memory, core', key: 'coreRssMB', unit: 'MB', target: '< 150 MB', met: (s) => s.max < 150, at: largeMemory },
  { figure: 'memory, application (PSS)', key: 'appPssMB', unit: 'MB', target: '< 400 MB', met: (s) => s.max < 400,
    at: largeMemory },
  { figure: 'memory, application (shared pages once)', key: 'appOnceMB', unit: 'MB', target: '(info)', met: null },
  { figure: 'memory, core (PSS)', key: 'corePssMB', unit: 'MB', target: '< 150 MB', met: (s) => s.max < 150, at: largeMemory },
  { figure: 'memory, core (peak)', key: 'corePeakMB', unit: 'MB', target: '(info)', met: null, at: corePeak },
  { figure: 'memory, core through a first import (peak)', key: 'corePeakFirstImportMB', unit: 'MB', target: '(info)',
    met: null, at: importPeak },
  { figure: 'memory, core through the first start after it (peak)', key: 'corePeakAfterImportMB', unit: 'MB',
    target: '(info)', met: null, at: importPeak },
  { figure: 'memory, core a minute after that start, above a fresh start', key: 'coreQuietAfterImportPercent',
    unit: '%', target: '(info)', met: null, at: quietAbove },
  { figure: 'memory, core through an import of 20,000 files (peak)', key: 'corePeakImportMoreMB', unit: 'MB',
    target: '(info)', met: null, at: importPeak },
  { figure: 'memory, core a minute after it, above a fresh start', key: 'coreQuietImportMorePercent', unit: '%',
    target: '(info)', met: null, at: quietAbove },
];

// The row as it is judged at a size: a larger size's own target in place of the row's.
function rowAt(row, pages) {
  const own = row.at?.(pages);
  return own ? { ...row, ...own, needsZim: false } : row;
}

// "met", "MISSED", or "—" when the figure (or the zim figure it is judged against) is missing
// and "info" for a figure without a target.
function judge(row, s, z, first, app) {
  if (!row.met) return s ? 'info' : '—';
  if (!s || (row.needsZim && !z)) return '—';
  return row.met(s, z, first, app) ? 'met' : 'MISSED';
}
const valuesOf = (row, app) => (row.values ? row.values(app) : app?.[row.key]);

function table(dirs) {
  const sizes = dirs.map((dir) => ({ dir, app: read(path.join(dir, 'app.json')), zim: read(path.join(dir, 'zim.json')) }));
  const pagesOf = (size) => size.app?.pages ?? size.zim?.pages ?? Number(path.basename(size.dir));
  const first = sizes[0];
  const last = sizes.length > 1 ? sizes[sizes.length - 1] : null;
  const ratio = last ? pagesOf(last) / pagesOf(first) : 0;
  const head = ['figure', 'target'];
  for (const size of sizes) {
    const n = thousands(pagesOf(size));
    head.push(`${n}: median / max`, `zim ${n}`, 'Corvel ÷ zim', `met ${n}`);
  }
  if (last) head.push(`growth ${thousands(pagesOf(last))} ÷ ${thousands(pagesOf(first))} (pages ×${Number.isInteger(ratio) ? ratio : number(ratio)})`);
  const rows = [head];
  const verdicts = [];
  for (const row of ROWS) {
    // Where larger sizes have targets of their own, the cell names each.
    const targets = [...new Set(sizes.map((size) => rowAt(row, pagesOf(size)).target))];
    const line = [row.figure, targets.length === 1 ? targets[0] : sizes.map((size) => `${thousands(pagesOf(size))}: ${rowAt(row, pagesOf(size)).target}`).join('; ')];
    const s0 = stats(valuesOf(row, first.app));
    sizes.forEach((size, i) => {
      const s = stats(valuesOf(row, size.app));
      const z = row.zim ? stats(size.zim?.[row.zim]) : null;
      const verdict = judge(rowAt(row, pagesOf(size)), s, z, i === 0 ? null : s0, size.app);
      verdicts.push({ figure: row.figure, pages: pagesOf(size), verdict });
      line.push(cell(s, row.unit), row.zim ? cell(z, row.unit) : '', s && z && z.median > 0 ? number(s.median / z.median) : '', verdict);
    });
    if (last) {
      const l = stats(valuesOf(row, last.app));
      line.push(s0 && l && s0.median > 0 ? `×${number(l.median / s0.median)}` : '—');
    }
    rows.push(line);
  }
  const widths = head.map((_, i) => Math.max(...rows.map((r) => [...r[i]].length)));
  const format = (r) => `| ${r.map((c, i) => c + ' '.repeat(widths[i] - [...c].length)).join(' | ')} |`;
  const out = [format(head), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...rows.slice(1).map(format)];
  out.push('');
  const missed = verdicts.filter((v) => v.verdict === 'MISSED' || v.verdict === '—');
  out.push(
    missed.length === 0
      ? 'Every target met at every size.'
      : `Not met: ${missed.map((v) => `${v.figure} at ${thousands(v.pages)} pages${v.verdict === '—' ? ' (no figure)' : ''}`).join('; ')}.`,
  );
  for (const size of sizes) {
    if (!size.zim) continue;
    const z = size.zim;
    out.push(
      `zim at ${thousands(pagesOf(size))} pages: start ${cell(stats(z.startMs), 'ms')} (window alone ${cell(stats(z.windowMs), 'ms')}), ` +
        `search rare ${cell(stats(z.searchRareMs), 'ms')}, common ${cell(stats(z.searchCommonMs), 'ms')}.`,
    );
  }
  for (const size of sizes) {
    const cases = size.app?.coreStopCases;
    if (cases?.length) out.push(`Core stops at ${thousands(pagesOf(size))} pages, ms (median / max, runs): ${cases.join('; ')}.`);
  }
  for (const size of sizes) {
    if (size.app?.startPhases) out.push(`Corvel's last start at ${thousands(pagesOf(size))} pages, ms from the launch: ${size.app.startPhases}.`);
  }
  out.push(
    'zim start: from launching `zim --standalone` on the notebook, its index database built beforehand by ' +
      '`zim --index`, to its window shown with the last page open and the index pane\'s rows drawn. zim search: ' +
      '`zim --search NOTEBOOK WORD` timed, less the median of a page-name query that matches nothing (the ' +
      'command\'s own start and the notebook\'s opening).',
  );
  for (const size of sizes) if (!size.app) out.push(`No figures of the application at ${thousands(pagesOf(size))} pages.`);
  for (const size of sizes) {
    if (size.zim || !size.app) continue;
    const why = readText(path.join(size.dir, 'zim.skipped'));
    out.push(`zim was not measured at ${thousands(pagesOf(size))} pages${why ? `: ${why}` : '.'}`);
  }
  return out.join('\n');
}

if (require.main === module) {
  if (process.argv.length < 3) {
    console.error('Usage: node bench/app/table.cjs DIR [DIR…]');
    process.exit(2);
  }
  console.log(table(process.argv.slice(2)));
}

module.exports = { table, judge, ROWS, rowAt, stats };
