'use strict';
// node --test bench/app/table.test.cjs
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { table } = require('./table.cjs');

function sizes(figures) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-table-'));
  return figures.map(({ pages, app, zim }) => {
    const dir = path.join(root, String(pages));
    fs.mkdirSync(dir);
    if (app) fs.writeFileSync(path.join(dir, 'app.json'), JSON.stringify({ pages, ...app }));
    if (zim) fs.writeFileSync(path.join(dir, 'zim.json'), JSON.stringify({ pages, ...zim }));
    return dir;
  });
}

// The verdict cells of a row, one per size.
function verdicts(out, figure) {
  const cells = (l) => l.split('|').slice(1, -1).map((c) => c.trim());
  const lines = out.split('\n');
  const head = cells(lines[0]);
  const line = lines.find((l) => l.startsWith(`| ${figure} `));
  assert.ok(line, `no row ${figure}`);
  const row = cells(line);
  return head.flatMap((h, i) => (h.startsWith('met ') ? [row[i]] : []));
}

const good = {
  outlineRowsMs: [400, 500, 600], coldStartMs: [1000, 1100, 1200], switchMs: [50, 60], createMs: [80], renameMs: [90],
  refreshStallMs: [10, 12], typingGapMs: 14, searchGapMs: [8, 9], keyToBufferMs: [5], searchRareMs: [20],
  searchCommonMs: [60, 70, 80], appRssMB: 600, coreRssMB: 100, appPssMB: 300, appOnceMB: 500, corePssMB: 90,
  firstSearchMs: [300, 400], moveSubtreeMs: [120, 150], idleCpuPercent: 0.4,
  changedStartRowsMs: [450, 550], killedStartRowsMs: [900], corePeakMB: 140,
  changedStartSearchMs: [300, 500], killedStartSearchMs: [400], importStartRowsMs: [1500, 1800], importStartSearchMs: [200],
  importKilledRowsMs: [1900], importKilledSearchMs: [300], coreStopMs: [200, 900, 1500], coreStopKilledMs: [],
  corePeakFirstImportMB: 300, corePeakAfterImportMB: [250], coreQuietAfterImportPercent: [5], corePeakImportMoreMB: 260,
  coreQuietImportMorePercent: 4,
};

test('every size is judged against its own zim figures and the targets the rows name', () => {
  const dirs = sizes([
    { pages: 10000, app: good, zim: { startMs: [1300, 1280, 1290], searchCommonMs: [9000] } },
    {
      pages: 50000,
      // Rows at 1,000 ms: more than half of this size's zim start; the page editable within it.
      app: { ...good, outlineRowsMs: [1000], coldStartMs: [1900], refreshStallMs: [10, 17], appPssMB: 420, searchCommonMs: [230] },
      zim: { startMs: [1900] },
    },
  ]);
  const out = table(dirs);
  assert.deepStrictEqual(verdicts(out, 'start, outline rows drawn'), ['met', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'start, last-open page editable'), ['met', 'met']);
  // The maximum counts, not the median.
  assert.deepStrictEqual(verdicts(out, 'event-loop gap, per refresh'), ['met', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'memory, application (PSS)'), ['met', 'MISSED']);
  // The larger size's common-word search within three times the first size's (70 ms).
  assert.deepStrictEqual(verdicts(out, 'search, common word'), ['met', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'memory, application'), ['info', 'info']);
  assert.match(out, /Not met: start, outline rows drawn at 50,000 pages; event-loop gap, per refresh at 50,000 pages; search, common word at 50,000 pages; memory, application \(PSS\) at 50,000 pages\./);
});

test('a missing figure, or a missing zim figure a target needs, is never met', () => {
  const { typingGapMs, ...rest } = good;
  const out = table(sizes([{ pages: 10000, app: rest }]));
  assert.deepStrictEqual(verdicts(out, 'start, outline rows drawn'), ['—']);
  assert.deepStrictEqual(verdicts(out, 'event-loop gap, typing'), ['—']);
  assert.deepStrictEqual(verdicts(out, 'create page, to its row'), ['met']);
  assert.match(out, /Not met: start, outline rows drawn at 10,000 pages \(no figure\); start, last-open page editable at 10,000 pages \(no figure\); start after a quit right after changes, outline rows at 10,000 pages \(no figure\); event-loop gap, typing at 10,000 pages \(no figure\)\./);
});

test('a larger common-word search within three times the first size is met', () => {
  const out = table(sizes([
    { pages: 10000, app: good, zim: { startMs: [1300] } },
    { pages: 50000, app: { ...good, searchCommonMs: [210] }, zim: { startMs: [1900] } },
  ]));
  assert.deepStrictEqual(verdicts(out, 'search, common word'), ['met', 'met']);
  assert.match(out, /Every target met at every size\./);
});

test('past 50,000 pages the start and memory meet fixed targets, with or without zim', () => {
  const out = table(sizes([
    { pages: 10000, app: good, zim: { startMs: [1300] } },
    // 100,000 pages: rows within 2 s and editable within 3 s; memory up to 500 MB.
    { pages: 100000, app: { ...good, outlineRowsMs: [1900], coldStartMs: [3100], appPssMB: 480, coreRssMB: 450, corePssMB: 440 } },
    // 250,000 pages: 4 s and 5 s; the idle window over 1 % and a slow move miss at any size.
    { pages: 250000, app: { ...good, outlineRowsMs: [3900], coldStartMs: [4800], coreRssMB: 520, idleCpuPercent: 1.3, moveSubtreeMs: [280, 400, 320] } },
  ]));
  assert.deepStrictEqual(verdicts(out, 'start, outline rows drawn'), ['met', 'met', 'met']);
  assert.deepStrictEqual(verdicts(out, 'start, last-open page editable'), ['met', 'MISSED', 'met']);
  assert.deepStrictEqual(verdicts(out, 'memory, application (PSS)'), ['met', 'met', 'met']);
  assert.deepStrictEqual(verdicts(out, 'memory, core'), ['met', 'met', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'idle window, app + core processor'), ['met', 'met', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'move of a subtree of 100 pages'), ['met', 'met', 'MISSED']);
  // Each size's own target is named in the row.
  assert.match(out, /\| start, outline rows drawn +\| 10,000: ≤ ½ zim start \(median\); 100,000: ≤ 2 s \(median\); 250,000: ≤ 4 s \(median\) /);
  assert.match(out, /zim was not measured at 100,000 pages\./);
});

test('the median of an even count lies between its two middle values', () => {
  const { stats } = require('./table.cjs');
  for (const [values, median, max] of [[[3, 1, 2], 2, 3], [[40, 10, 30, 20], 25, 40], [[7], 7, 7], [5, 5, 5]]) {
    const s = stats(values);
    assert.deepStrictEqual([s.median, s.max], [median, max], `${values}`);
  }
});

test('a start right after changes is judged as a plain start; a killed one and the core’s peak only at 250,000 pages', () => {
  const out = table(sizes([
    // Rows at 700 ms after changes: more than half of zim's start at this size.
    { pages: 10000, app: { ...good, changedStartRowsMs: [700, 680, 690], killedStartRowsMs: [9000], corePeakMB: 900 }, zim: { startMs: [1300] } },
    { pages: 100000, app: { ...good, changedStartRowsMs: [2100], killedStartRowsMs: [9000], corePeakMB: 900 } },
    { pages: 250000, app: { ...good, changedStartRowsMs: [3900], killedStartRowsMs: [7900, 8500, 7000], corePeakMB: 610 } },
  ]));
  assert.deepStrictEqual(verdicts(out, 'start after a quit right after changes, outline rows'), ['MISSED', 'MISSED', 'met']);
  assert.deepStrictEqual(verdicts(out, 'start after a kill -9 right after changes, outline rows'), ['info', 'info', 'met']);
  // The peak's largest run counts.
  assert.deepStrictEqual(verdicts(out, 'memory, core (peak)'), ['info', 'info', 'MISSED']);
  assert.match(out, /\| memory, core \(peak\) +\| 10,000: \(info\); 100,000: \(info\); 250,000: ≤ 600 MB /);
  // Without the figures (a run of an older bench_app), the rows are never met.
  const { changedStartRowsMs: _rows, ...older } = good;
  assert.deepStrictEqual(verdicts(table(sizes([{ pages: 10000, app: older, zim: { startMs: [1300] } }])), 'start after a quit right after changes, outline rows'), ['—']);
});

test('the starts after a first import, the first searches after changes and every core’s stop are judged at every size', () => {
  const out = table(sizes([
    { pages: 10000, app: good, zim: { startMs: [1300] } },
    // 100,000 pages: rows at 4.2 s after the import's quit, a search 1.2 s after rows, a stop of 2 s.
    { pages: 100000, app: { ...good, importStartRowsMs: [4200, 3000, 4300], importStartSearchMs: [1200], coreStopMs: [300, 2000],
      changedStartSearchMs: [1100, 900, 1300], importKilledRowsMs: [3900], importKilledSearchMs: [1000] } },
    // 250,000 pages: every stop short, but one killed (by the application's quit after a second).
    { pages: 250000, app: { ...good, coreStopMs: [300, 400], coreStopKilledMs: [1004], killedStartSearchMs: [999] } },
  ]));
  assert.deepStrictEqual(verdicts(out, 'start after a quit right after a first import, outline rows'), ['met', 'MISSED', 'met']);
  assert.deepStrictEqual(verdicts(out, 'start after a quit right after a first import, first search'), ['met', 'MISSED', 'met']);
  assert.deepStrictEqual(verdicts(out, 'start after a kill -9 soon after such a start, outline rows'), ['met', 'met', 'met']);
  assert.deepStrictEqual(verdicts(out, 'start after a kill -9 soon after such a start, first search'), ['met', 'met', 'met']);
  assert.deepStrictEqual(verdicts(out, 'first search after a start after a quit right after changes'), ['met', 'MISSED', 'met']);
  assert.deepStrictEqual(verdicts(out, 'first search after a start after a kill -9 right after changes'), ['met', 'met', 'met']);
  // The longest stop counts, and a killed one never meets the target whatever its time.
  assert.deepStrictEqual(verdicts(out, 'core stop, input closed to exit'), ['met', 'MISSED', 'MISSED']);
  assert.match(out, /\| core stop, input closed to exit +\| < 2 s \(every one, none killed\) +\| 900 \/ 1500 ms /);
  // Only killed stops: still a figure, never met.
  const killedOnly = table(sizes([{ pages: 10000, app: { ...good, coreStopMs: [], coreStopKilledMs: [1001] }, zim: { startMs: [1300] } }]));
  assert.deepStrictEqual(verdicts(killedOnly, 'core stop, input closed to exit'), ['MISSED']);
});

test('the core’s memory through an import has targets at 250,000 pages only', () => {
  const heavy = { corePeakFirstImportMB: [700, 820], corePeakAfterImportMB: [790], coreQuietAfterImportPercent: [16],
    corePeakImportMoreMB: 800, coreQuietImportMorePercent: 15 };
  const out = table(sizes([
    { pages: 10000, app: { ...good, ...heavy }, zim: { startMs: [1300] } },
    { pages: 250000, app: { ...good, ...heavy } },
  ]));
  // The peak of every run counts; 800 MB and 15 % are within.
  assert.deepStrictEqual(verdicts(out, 'memory, core through a first import (peak)'), ['info', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'memory, core through the first start after it (peak)'), ['info', 'met']);
  assert.deepStrictEqual(verdicts(out, 'memory, core a minute after that start, above a fresh start'), ['info', 'MISSED']);
  assert.deepStrictEqual(verdicts(out, 'memory, core through an import of 20,000 files (peak)'), ['info', 'met']);
  assert.deepStrictEqual(verdicts(out, 'memory, core a minute after it, above a fresh start'), ['info', 'met']);
  assert.match(out, /\| memory, core through a first import \(peak\) +\| 10,000: \(info\); 250,000: ≤ 800 MB \(every run\) /);
  // Without the figures (an older bench_app, or parts left out), a judged row is never met.
  const { corePeakFirstImportMB: _peak, coreStopMs: _stops, coreStopKilledMs: _killed, ...older } = good;
  const without = table(sizes([{ pages: 250000, app: older }]));
  assert.deepStrictEqual(verdicts(without, 'memory, core through a first import (peak)'), ['—']);
  assert.deepStrictEqual(verdicts(without, 'core stop, input closed to exit'), ['—']);
});

test('the core stops are named by case under the table', () => {
  const out = table(sizes([{ pages: 10000, app: { ...good, coreStopCases: ['right after changes: 300 / 400 ms (3)', 'right after a first import (Ctrl+Q): killed (1)'] }, zim: { startMs: [1300] } }]));
  assert.match(out, /Core stops at 10,000 pages, ms \(median \/ max, runs\): right after changes: 300 \/ 400 ms \(3\); right after a first import \(Ctrl\+Q\): killed \(1\)\./);
});
