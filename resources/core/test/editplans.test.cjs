'use strict';
// Edit plans: the ranges between a page and an edit of it, and the page a set of decisions makes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { twoWayPlan, threeWayPlan, applyPlan, lineScript } = require('../lib/editplans.cjs');

const side = (body, title = 'Plan', sources = []) => ({ title, body, sources });
const lines = (...list) => list.join('\n');
const spans = (plan) => plan.ranges.map(({ oldStart, oldEnd, newStart, newEnd, header }) => (header ? 'header' : [oldStart, oldEnd, newStart, newEnd]));

test('two-way plans: ranges, header, status and key', () => {
  const cases = [
    ['no change', side('a\nb'), side('a\nb'), [], true],
    ['only sources differ', side('a', 'Plan', ['s']), side('a', 'Plan', ['s', 't']), [], false],
    ['title only', side('a'), side('a', 'Roadmap'), ['header'], false],
    ['title and a line', side('a\nb'), side('a\nc', 'Roadmap'), ['header', [1, 2, 1, 2]], false],
    ['insertion at the start', side('a\nb'), side('z\na\nb'), [[0, 0, 0, 1]], false],
    ['insertion at the end', side('a\nb'), side('a\nb\nc'), [[2, 2, 2, 3]], false],
    ['a trailing line break', side('a'), side('a\n'), [[1, 1, 1, 2]], false],
    ['two separate hunks', side(lines('a', 'b', 'c', 'd', 'e')), side(lines('a', 'B', 'c', 'd', 'E', 'f')), [[1, 2, 1, 2], [4, 5, 4, 6]], false],
    ['removal', side(lines('a', 'b', 'c')), side(lines('a', 'c')), [[1, 2, 1, 1]], false],
    ['CRLF lines differ from LF lines', side('a\r\nb'), side('a\nb'), [[0, 1, 0, 1]], false],
    ['empty to text', side(''), side('x'), [[0, 1, 0, 1]], false],
  ];
  for (const [name, before, after, expected, applied] of cases) {
    const { plan, alreadyApplied } = twoWayPlan(before, after, 1);
    assert.deepEqual(spans(plan), expected, name);
    assert.equal(alreadyApplied, applied, name);
    assert.deepEqual(plan.choices, expected.map(() => null), name);
    assert.equal(plan.stateKey, undefined, name);
    // Applying every range gives the submitted text exactly, carriage returns included.
    const result = applyPlan(before, after, plan, null);
    assert.deepEqual([result.title, result.body], [after.title, after.body], name);
  }
  const key = (revision, body) => twoWayPlan(side('a'), side(body), revision).plan.key;
  assert.equal(key(1, 'b'), key(1, 'b'));
  assert.notEqual(key(1, 'b'), key(2, 'b'), 'another review revision');
  assert.notEqual(key(1, 'b'), key(1, 'c'), 'another submitted text');
});

test('the line script is a shortest one and matches the comparison view’s choices', () => {
  // The same cases as the application's line comparison, which shows lines in this order.
  const cases = [
    [['a', 'b'], ['a', 'c'], [false, true], [false, true]],
    [['a', 'b', 'c'], ['a'], [false, true, true], [false]],
    [['x', 'a', 'b'], ['a', 'b', 'x'], [true, false, false], [false, false, true]],
  ];
  for (const [before, after, removed, inserted] of cases) {
    assert.deepEqual(lineScript(before, after), { removed, inserted }, `${before} → ${after}`);
  }
  // A long document with scattered changes: the script stays shortest.
  const before = Array.from({ length: 3000 }, (_, i) => `line ${i}`);
  const after = before.map((l, i) => (i % 100 === 7 ? `${l} changed` : l));
  const script = lineScript(before, after);
  assert.equal(script.removed.filter(Boolean).length, 30);
  assert.equal(script.inserted.filter(Boolean).length, 30);
});

test('applying chosen ranges: partial, header, placed insertions, overlaps and bounds', () => {
  const before = side(lines('Goals', 'Ship the beta', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: May'));
  const after = side(lines('Goals', 'Ship the beta in June', 'Budget: 10', 'Risks', 'Hiring is slow', 'Vendors may slip', 'Notes', 'Timeline: June'), 'Plan B');
  const { plan } = twoWayPlan(before, after, 1);
  assert.deepEqual(spans(plan), ['header', [1, 2, 1, 2], [5, 5, 5, 6], [6, 7, 7, 8]]);
  const cases = [
    ['all', [true, true, true, true], after.title, after.body],
    ['none', [false, false, false, false], 'Plan', before.body],
    ['title only', [true, false, false, false], 'Plan B', before.body],
    ['lines 1 and 3', [false, true, false, true], 'Plan', lines('Goals', 'Ship the beta in June', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: June')],
    ['the insertion', [false, false, true, false], 'Plan', lines('Goals', 'Ship the beta', 'Budget: 10', 'Risks', 'Hiring is slow', 'Vendors may slip', 'Notes', 'Timeline: May')],
  ];
  for (const [name, choices, title, body] of cases) {
    const result = applyPlan(before, after, plan, choices);
    assert.deepEqual([result.title, result.body], [title, body], name);
  }

  // Ranges placed by the reviewer: insertions at one point keep the ranges' order, before a
  // replacement starting there.
  const page = side(lines('a', 'b', 'c'));
  const submitted = side(lines('X', 'Y', 'Z'));
  const placed = (start, end) => ({ oldStart: 0, oldEnd: 0, needsPlacement: true, placement: { start, end } });
  const range = (i, extra) => ({ newStart: i, newEnd: i + 1, ...extra });
  const planOf = (...ranges) => ({ key: 'k', ranges, choices: ranges.map(() => null) });
  const placedCases = [
    ['two insertions at one point', planOf(range(0, placed(1, 1)), range(1, placed(1, 1))), lines('a', 'X', 'Y', 'b', 'c')],
    ['an insertion before a replacement there', planOf(range(0, { oldStart: 1, oldEnd: 2 }), range(1, placed(1, 1))), lines('a', 'Y', 'X', 'c')],
    ['an insertion after a replacement', planOf(range(0, { oldStart: 0, oldEnd: 1 }), range(1, placed(1, 1))), lines('X', 'Y', 'b', 'c')],
    ['a placed replacement at the end', planOf(range(2, placed(2, 3))), lines('a', 'b', 'Z')],
    ['an insertion after the last line', planOf(range(2, placed(3, 3))), lines('a', 'b', 'c', 'Z')],
  ];
  for (const [name, p, body] of placedCases) assert.equal(applyPlan(page, submitted, p, null).body, body, name);

  const problems = [
    ['overlapping replacements', planOf(range(0, { oldStart: 0, oldEnd: 2 }), range(1, placed(1, 3))), 'overlap'],
    ['an insertion inside a replacement', planOf(range(0, { oldStart: 0, oldEnd: 2 }), range(1, placed(1, 1))), 'overlap'],
    ['a needed placement missing', planOf(range(0, { oldStart: 0, oldEnd: 0, needsPlacement: true })), 'placement'],
    ['a location beyond the page', planOf(range(0, placed(3, 4))), 'bounds'],
    ['submitted lines beyond the text', planOf({ oldStart: 0, oldEnd: 1, newStart: 2, newEnd: 4 }), 'bounds'],
  ];
  for (const [name, p, problem] of problems) {
    assert.throws(() => applyPlan(page, submitted, p, null), (error) => error.problem === problem, name);
  }
  // A skipped range is never looked at.
  assert.equal(applyPlan(page, submitted, problems[2][1], [false]).body, page.body);
});

test('three-way plans: clean, conflicting and unplaced ranges', () => {
  const original = side(lines('Goals', 'Ship the beta', 'Scope', 'Budget: 10', 'Risks', 'Old plan', 'Timeline: May'));
  const current = side(lines('Goals', 'Ship the beta', 'Scope', 'Budget: 12', 'Risks', 'Timeline: May'));
  const after = side(lines('Goals', 'Ship the beta in June', 'Scope', 'Budget: 15', 'Risks', 'New plan', 'Timeline: May'));
  const { plan, alreadyApplied } = threeWayPlan(original, current, after, 1, 'state');
  assert.equal(alreadyApplied, false);
  assert.equal(plan.stateKey, 'state');
  assert.deepEqual(plan.ranges, [
    { oldStart: 1, oldEnd: 2, newStart: 1, newEnd: 2, originalStart: 1, originalEnd: 2 },
    { oldStart: 3, oldEnd: 4, newStart: 3, newEnd: 4, originalStart: 3, originalEnd: 4, conflict: true },
    { oldStart: 5, oldEnd: 5, newStart: 5, newEnd: 6, originalStart: 5, originalEnd: 6, needsPlacement: true },
  ]);
  assert.deepEqual(plan.choices, [null, null, null]);

  const cases = [
    // The page changed elsewhere only: the agent's edit sits where its passage went.
    ['lines added above', side('a\nb\nc'), side('new\na\nb\nc'), side('a\nB\nc'), [{ oldStart: 2, oldEnd: 3, originalStart: 1, originalEnd: 2 }]],
    ['an insertion between unchanged lines', side('a\nb'), side('a\nb\nc'), side('a\nx\nb'), [{ oldStart: 1, oldEnd: 1, originalStart: 1, originalEnd: 1 }]],
    ['an insertion where the page gained a line', side('a\nb'), side('a\ny\nb'), side('a\nx\nb'), [{ oldStart: 1, oldEnd: 2, originalStart: 1, originalEnd: 1, conflict: true }]],
    ['surroundings changed too', side('a\nb\nc'), side('A\nb\nC'), side('a\nB\nc'), [{ oldStart: 1, oldEnd: 2, originalStart: 1, originalEnd: 2 }]],
    ['the passage and its neighbour removed', side('a\nb\nc\nd'), side('a\nd'), side('a\nb\nC\nd'), [{ oldStart: 1, oldEnd: 1, originalStart: 2, originalEnd: 3, needsPlacement: true }]],
    ['the edit already on the page', side('a\nb'), side('a\nB'), side('a\nB'), []],
  ];
  for (const [name, o, c, a, expected] of cases) {
    const got = threeWayPlan(o, c, a, 1, 's').plan.ranges.map(({ newStart: _s, newEnd: _e, ...r }) => r);
    assert.deepEqual(got, expected, name);
  }
  // Ranges never overlap on the current page and stay inside it.
  const crowded = threeWayPlan(side('a\nb\nc\nd\ne'), side('z'), side('A\nb\nC\nd\nE'), 1, 's').plan.ranges;
  let end = 0;
  for (const r of crowded) {
    assert.ok(r.oldStart >= end && r.oldStart <= r.oldEnd && r.oldEnd <= 1, JSON.stringify(r));
    end = r.oldEnd;
  }
});
