'use strict';
// Edit plans: the changed line ranges of an edit proposal, one decision slot per range, and the
// page text that a set of decisions makes.
//
// A side is {title, body, sources}; its lines are the body split at every "\n" (a carriage return
// stays part of its line). Ranges are half-open line ranges counted from 0: `oldStart`/`oldEnd`
// into the page as it is (before), `newStart`/`newEnd` into the submitted text (after) and, for a
// three-way plan, `originalStart`/`originalEnd` into the text the agent started from.

const crypto = require('node:crypto');

const splitLines = (body) => body.split('\n');

// Myers' difference in linear space over interned lines; the same search as the application's
// line comparison, so both find the same ranges where several shortest scripts exist.
function compareBoxes(a, b, removed, inserted) {
  const size = a.length + b.length + 3;
  const offset = size;
  const forward = new Array(2 * size + 1).fill(0);
  const backward = new Array(2 * size + 1).fill(0);

  const middleSnake = (aLow, aHigh, bLow, bHigh) => {
    const n = aHigh - aLow;
    const m = bHigh - bLow;
    const delta = n - m;
    const odd = (delta & 1) !== 0;
    const maxD = Math.floor((n + m + 1) / 2);
    forward[offset + 1] = 0;
    backward[offset + 1] = 0;
    for (let d = 0; d <= maxD; d++) {
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && forward[offset + k - 1] < forward[offset + k + 1]) ? forward[offset + k + 1] : forward[offset + k - 1] + 1;
        let y = x - k;
        const x0 = x;
        const y0 = y;
        while (x < n && y < m && a[aLow + x] === b[bLow + y]) {
          x++;
          y++;
        }
        forward[offset + k] = x;
        const facing = delta - k;
        if (odd && facing >= -(d - 1) && facing <= d - 1 && x + backward[offset + facing] >= n) {
          return { x: aLow + x0, y: bLow + y0, u: aLow + x, v: bLow + y };
        }
      }
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && backward[offset + k - 1] < backward[offset + k + 1]) ? backward[offset + k + 1] : backward[offset + k - 1] + 1;
        let y = x - k;
        const x0 = x;
        const y0 = y;
        while (x < n && y < m && a[aHigh - 1 - x] === b[bHigh - 1 - y]) {
          x++;
          y++;
        }
        backward[offset + k] = x;
        const facing = delta - k;
        if (!odd && facing >= -d && facing <= d && x + forward[offset + facing] >= n) {
          return { x: aHigh - x, y: bHigh - y, u: aHigh - x0, v: bHigh - y0 };
        }
      }
    }
    return { x: aLow, y: bLow, u: aHigh, v: bHigh };
  };

  // An explicit stack: a long document must not run out of call depth.
  const boxes = [[0, a.length, 0, b.length]];
  while (boxes.length) {
    let [aLow, aHigh, bLow, bHigh] = boxes.pop();
    while (aLow < aHigh && bLow < bHigh && a[aLow] === b[bLow]) {
      aLow++;
      bLow++;
    }
    while (aLow < aHigh && bLow < bHigh && a[aHigh - 1] === b[bHigh - 1]) {
      aHigh--;
      bHigh--;
    }
    if (aLow === aHigh) {
      for (let j = bLow; j < bHigh; j++) inserted[j] = true;
      continue;
    }
    if (bLow === bHigh) {
      for (let i = aLow; i < aHigh; i++) removed[i] = true;
      continue;
    }
    const snake = middleSnake(aLow, aHigh, bLow, bHigh);
    boxes.push([snake.u, aHigh, snake.v, bHigh]);
    boxes.push([aLow, snake.x, bLow, snake.y]);
  }
}

// Which lines of `before` are removed and which of `after` inserted by a shortest edit script.
function lineScript(before, after) {
  const symbols = new Map();
  const intern = (lines) =>
    lines.map((line) => {
      let symbol = symbols.get(line);
      if (symbol === undefined) {
        symbol = symbols.size;
        symbols.set(line, symbol);
      }
      return symbol;
    });
  const beforeSymbols = intern(before);
  const afterSymbols = intern(after);
  const removed = new Array(before.length).fill(false);
  const inserted = new Array(after.length).fill(false);
  // A line the other side lacks can never match: marked at once and left out of the search.
  const inBefore = new Set(beforeSymbols);
  const inAfter = new Set(afterSymbols);
  const a = [];
  const aAt = [];
  beforeSymbols.forEach((s, i) => {
    if (inAfter.has(s)) {
      a.push(s);
      aAt.push(i);
    } else removed[i] = true;
  });
  const b = [];
  const bAt = [];
  afterSymbols.forEach((s, j) => {
    if (inBefore.has(s)) {
      b.push(s);
      bAt.push(j);
    } else inserted[j] = true;
  });
  const subRemoved = new Array(a.length).fill(false);
  const subInserted = new Array(b.length).fill(false);
  compareBoxes(a, b, subRemoved, subInserted);
  subRemoved.forEach((r, i) => {
    if (r) removed[aAt[i]] = true;
  });
  subInserted.forEach((r, j) => {
    if (r) inserted[bAt[j]] = true;
  });
  return { removed, inserted };
}

// The changed stretches between two line lists, in order: [{oldStart, oldEnd, newStart, newEnd}].
// `matches` (optional) receives each unchanged pair of positions.
function lineHunks(before, after, matches = () => {}) {
  const { removed, inserted } = lineScript(before, after);
  const hunks = [];
  let i = 0;
  let j = 0;
  while (i < before.length || j < after.length) {
    if (i < before.length && j < after.length && !removed[i] && !inserted[j]) {
      matches(i, j);
      i++;
      j++;
      continue;
    }
    const hunk = { oldStart: i, oldEnd: i, newStart: j, newEnd: j };
    while (i < before.length && removed[i]) i++;
    while (j < after.length && inserted[j]) j++;
    hunk.oldEnd = i;
    hunk.newEnd = j;
    hunks.push(hunk);
  }
  return hunks;
}

const sameList = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// A key that names this plan among every plan the proposal ever had.
const planKey = (...parts) => crypto.createHash('sha256').update(JSON.stringify(parts)).digest('hex').slice(0, 32);

// The two-way plan between the page as it is (`before`) and the submitted text (`after`), both
// sides; `revision` is the proposal's review revision. A changed title is a header range first.
// {plan, alreadyApplied}: alreadyApplied when nothing of `after` is missing from the page.
function twoWayPlan(before, after, revision) {
  const ranges = [];
  if (before.title !== after.title) ranges.push({ oldStart: 0, oldEnd: 0, newStart: 0, newEnd: 0, header: true });
  ranges.push(...lineHunks(splitLines(before.body), splitLines(after.body)));
  const plan = { key: planKey('two', revision, before, after), ranges, choices: ranges.map(() => null) };
  return { plan, alreadyApplied: ranges.length === 0 && sameList(before.sources, after.sources) };
}

// The three-way plan of an edit the agent made from `original` while the page became `current`:
// one range per stretch the agent changed. Each range says where that stretch is on the current
// page: where its lines still are, line for line, or else between the page lines that the lines
// around it became. When those lines are still
// neighbours of the stretch there, the range covers what lies between them: the same passage
// (clean), another one (a conflict), or nothing where the passage had lines (it was removed, so
// the edit needs a placement). When they are not (the surroundings changed too), the edit needs
// a placement as well. A range never overlaps the one before it on the current page.
function threeWayPlan(original, current, after, revision, stateKey) {
  const originalLines = splitLines(original.body);
  const currentLines = splitLines(current.body);
  const afterLines = splitLines(after.body);
  // Where each original line is on the current page, when it is still there unchanged.
  const onPage = new Array(originalLines.length).fill(-1);
  lineHunks(originalLines, currentLines, (o, c) => (onPage[o] = c));
  const ranges = [];
  if (after.title !== current.title && after.title !== original.title) {
    ranges.push({ oldStart: 0, oldEnd: 0, newStart: 0, newEnd: 0, originalStart: 0, originalEnd: 0, header: true });
  }
  let previousEnd = 0;
  for (const hunk of lineHunks(originalLines, afterLines)) {
    const { oldStart: os, oldEnd: oe, newStart, newEnd } = hunk;
    // The passage itself still on the page, line for line: that is its place.
    const whole = oe > os && onPage.slice(os, oe).every((c, k) => c >= 0 && c === onPage[os] + k);
    if (whole && onPage[os] >= previousEnd) {
      const range = { oldStart: onPage[os], oldEnd: onPage[oe - 1] + 1, newStart, newEnd, originalStart: os, originalEnd: oe };
      previousEnd = range.oldEnd;
      ranges.push(range);
      continue;
    }
    let lo = os - 1;
    while (lo >= 0 && onPage[lo] < 0) lo--;
    let hi = oe;
    while (hi < originalLines.length && onPage[hi] < 0) hi++;
    const start = lo >= 0 ? onPage[lo] + 1 : 0;
    const end = hi < originalLines.length ? onPage[hi] : currentLines.length;
    const range = { oldStart: start, oldEnd: end, newStart, newEnd, originalStart: os, originalEnd: oe };
    const settled = lo === os - 1 && hi === oe && start >= previousEnd;
    if (!settled || (start === end && oe > os)) {
      const at = Math.min(Math.max(start, previousEnd), currentLines.length);
      Object.assign(range, { oldStart: at, oldEnd: at, needsPlacement: true });
    } else if (sameList(currentLines.slice(start, end), afterLines.slice(newStart, newEnd))) {
      // The page already says what the agent proposes here.
      continue;
    } else if (!sameList(currentLines.slice(start, end), originalLines.slice(os, oe))) {
      range.conflict = true;
    }
    previousEnd = range.oldEnd;
    ranges.push(range);
  }
  const plan = { stateKey, key: planKey('three', revision, original, current, after), ranges, choices: ranges.map(() => null) };
  return { plan, alreadyApplied: ranges.length === 0 && sameList(current.sources, after.sources) };
}

// The page after the decisions: `choices` one per range (true applies it), or null to apply
// every range. Each applied range replaces its location on the page (its placement when it
// needs one, else oldStart..oldEnd) with its submitted lines; a header range carries the title.
// Throws {problem} with "placement", "overlap" or "bounds" when the plan can't be applied.
// Answers {title, body, applied}.
function applyPlan(page, after, plan, choices) {
  const pageLines = splitLines(page.body);
  const afterLines = splitLines(after.body);
  let title = page.title;
  const edits = [];
  plan.ranges.forEach((range, index) => {
    if (choices !== null && choices[index] !== true) return;
    if (range.header === true) {
      title = after.title;
      return;
    }
    let start = range.oldStart;
    let end = range.oldEnd;
    if (range.needsPlacement === true) {
      if (!range.placement) throw Object.assign(new Error('placement'), { problem: 'placement' });
      ({ start, end } = range.placement);
    }
    const inBounds = (s, e, count) => Number.isSafeInteger(s) && Number.isSafeInteger(e) && s >= 0 && s <= e && e <= count;
    if (!inBounds(start, end, pageLines.length) || !inBounds(range.newStart, range.newEnd, afterLines.length)) {
      throw Object.assign(new Error('bounds'), { problem: 'bounds' });
    }
    edits.push({ start, end, index, lines: afterLines.slice(range.newStart, range.newEnd) });
  });
  // Insertions at one point keep the ranges' order, before any replacement that starts there.
  edits.sort((x, y) => x.start - y.start || x.end - y.end || x.index - y.index);
  for (let k = 1; k < edits.length; k++) {
    if (edits[k].start < edits[k - 1].end) throw Object.assign(new Error('overlap'), { problem: 'overlap' });
  }
  const lines = [...pageLines];
  for (let k = edits.length - 1; k >= 0; k--) lines.splice(edits[k].start, edits[k].end - edits[k].start, ...edits[k].lines);
  return { title, body: lines.join('\n'), applied: edits.length + (title !== page.title ? 1 : 0) };
}

module.exports = { lineScript, lineHunks, twoWayPlan, threeWayPlan, applyPlan, splitLines };
