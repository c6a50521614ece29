'use strict';
// Prints the application benchmark's table from the figures of each size:
//   node bench/app/table.cjs DIR [DIR…]   (each DIR holds app.json and zim.json; the first DIR is
//                                          the size the targets apply to, the last the growth)

const fs = require('node:fs');
const path = require('node:path');

function read(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

const sorted = (values) => [...values].sort((a, b) => a - b);
function stats(value) {
  if (typeof value === 'number') return { median: value, max: value, single: true };
  if (!Array.isArray(value) || value.length === 0) return null;
  const s = sorted(value);
  return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1], single: s.length === 1 };
}

const number = (value) =>
  value >= 100 ? value.toFixed(0) : value >= 10 ? value.toFixed(1) : value >= 0.1 || value === 0 ? value.toFixed(2) : value.toPrecision(2);
function cell(s, unit) {
  if (!s) return '—';
  return s.single ? `${number(s.median)} ${unit}` : `${number(s.median)} / ${number(s.max)} ${unit}`;
}
const thousands = (n) => n.toLocaleString('en-US');

// Each row: the figure, where it is read, its target and how the target is judged.
const ROWS = [
  { figure: 'cold start', key: 'coldStartMs', zim: 'startMs', unit: 'ms', target: '< 1.5 s and ≤ ½ zim (median)',
    met: (s, z) => s.median < 1500 && (!z || s.median <= z.median / 2) },
  { figure: 'page switch', key: 'switchMs', unit: 'ms', target: '< 100 ms median, < 200 ms max',
    met: (s) => s.median < 100 && s.max < 200 },
  { figure: 'create page', key: 'createMs', unit: 'ms', target: '< 100 ms (median)', met: (s) => s.median < 100 },
  { figure: 'rename page', key: 'renameMs', unit: 'ms', target: '< 100 ms (median)', met: (s) => s.median < 100 },
  { figure: 'stall while refreshing', key: 'refreshStallMs', unit: 'ms', target: '≤ 16 ms (every run)',
    met: (s) => s.max <= 16 },
  { figure: 'keystroke to buffer', key: 'keyToBufferMs', unit: 'ms', target: '< 16 ms (median)', met: (s) => s.median < 16 },
  { figure: 'search, rare word', key: 'searchRareMs', zim: 'searchRareMs', unit: 'ms', target: '< 100 ms (median)',
    met: (s) => s.median < 100 },
  { figure: 'search, common word', key: 'searchCommonMs', zim: 'searchCommonMs', unit: 'ms', target: '< 100 ms (median)',
    met: (s) => s.median < 100 },
  { figure: 'memory, application', key: 'appRssMB', unit: 'MB', target: '< 400 MB', met: (s) => s.max < 400 },
  { figure: 'memory, core', key: 'coreRssMB', unit: 'MB', target: '< 150 MB', met: (s) => s.max < 150 },
  { figure: 'memory, application (PSS)', key: 'appPssMB', unit: 'MB', target: '< 400 MB', met: (s) => s.max < 400 },
  { figure: 'memory, application (shared pages once)', key: 'appOnceMB', unit: 'MB', target: '< 400 MB',
    met: (s) => s.max < 400 },
  { figure: 'memory, core (PSS)', key: 'corePssMB', unit: 'MB', target: '< 150 MB', met: (s) => s.max < 150 },
];

function table(dirs) {
  const sizes = dirs.map((dir) => ({ dir, app: read(path.join(dir, 'app.json')), zim: read(path.join(dir, 'zim.json')) }));
  const pagesOf = (size) => size.app?.pages ?? size.zim?.pages ?? Number(path.basename(size.dir));
  const first = sizes[0];
  const last = sizes.length > 1 ? sizes[sizes.length - 1] : null;
  const ratio = last ? pagesOf(last) / pagesOf(first) : 0;
  const head = ['figure', 'target', `${thousands(pagesOf(first))}: median / max`, 'zim', 'Corvel ÷ zim', 'met'];
  for (const size of sizes.slice(1)) head.push(`${thousands(pagesOf(size))}: median / max`);
  if (last) head.push(`growth ${thousands(pagesOf(last))} ÷ ${thousands(pagesOf(first))} (pages ×${Number.isInteger(ratio) ? ratio : number(ratio)})`);
  const rows = [head];
  for (const row of ROWS) {
    const s = stats(first.app?.[row.key]);
    const z = row.zim ? stats(first.zim?.[row.zim]) : null;
    const line = [row.figure, row.target, cell(s, row.unit), row.zim ? cell(z, row.unit) : '', '', s ? (row.met(s, z) ? 'met' : 'MISSED') : '—'];
    if (s && z && z.median > 0) line[4] = number(s.median / z.median);
    for (const size of sizes.slice(1)) line.push(cell(stats(size.app?.[row.key]), row.unit));
    if (last) {
      const l = stats(last.app?.[row.key]);
      line.push(s && l && s.median > 0 ? `×${number(l.median / s.median)}` : '—');
    }
    rows.push(line);
  }
  const widths = head.map((_, i) => Math.max(...rows.map((r) => [...r[i]].length)));
  const format = (r) => `| ${r.map((c, i) => c + ' '.repeat(widths[i] - [...c].length)).join(' | ')} |`;
  const out = [format(head), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...rows.slice(1).map(format)];
  out.push('');
  for (const size of sizes) {
    if (!size.zim) continue;
    const z = size.zim;
    out.push(
      `zim at ${thousands(pagesOf(size))} pages: start ${cell(stats(z.startMs), 'ms')} (window alone ${cell(stats(z.windowMs), 'ms')}), ` +
        `search rare ${cell(stats(z.searchRareMs), 'ms')}, common ${cell(stats(z.searchCommonMs), 'ms')}.`,
    );
  }
  out.push(
    'zim start: from launching `zim --standalone` on the notebook, its index database built beforehand by ' +
      '`zim --index`, to its window shown with the last page open and the index pane\'s rows drawn. zim search: ' +
      '`zim --search NOTEBOOK WORD` timed, less the median of a page-name query that matches nothing (the ' +
      'command\'s own start and the notebook\'s opening).',
  );
  for (const size of sizes) if (!size.app) out.push(`No figures of the application at ${thousands(pagesOf(size))} pages.`);
  return out.join('\n');
}

if (require.main === module) {
  if (process.argv.length < 3) {
    console.error('Usage: node bench/app/table.cjs DIR [DIR…]');
    process.exit(2);
  }
  console.log(table(process.argv.slice(2)));
}

module.exports = { table };
