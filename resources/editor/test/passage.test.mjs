import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorSelection, EditorState } from '@codemirror/state';
import { clampPosition, cleanPosition, selectedPassage } from '../src/passage.mjs';

test('the selected passage: non-empty, at most 4,000 units, start at the smaller end', () => {
    const text = 'ab😀' + 'x'.repeat(5000);
    const at = (anchor, head) =>
        EditorState.create({ doc: text, selection: EditorSelection.single(anchor, head) });
    const cases = [
        [0, 4, { token: 'T', start: 0, quote: 'ab😀' }],
        [4, 2, { token: 'T', start: 2, quote: '😀' }],
        [3, 3, null],
        [0, 4000, { token: 'T', start: 0, quote: text.slice(0, 4000) }],
        [0, 4001, null],
        [4001, 0, null],
    ];
    for (const [anchor, head, expected] of cases)
        assert.deepEqual(selectedPassage(at(anchor, head), 'T'), expected, `${anchor}..${head}`);
    assert.equal(selectedPassage(at(0, 2), null), null, 'nothing before a page is open');
});

test('reported and restored positions', () => {
    assert.deepEqual(cleanPosition(3, 5, 12.5), { anchor: 3, head: 5, scrollTop: 12.5 });
    assert.deepEqual(cleanPosition(-1, NaN, Infinity), { anchor: 0, head: 0, scrollTop: 0 });
    assert.deepEqual(clampPosition({ anchor: 99, head: -2, scrollTop: -4 }, 10),
                     { anchor: 10, head: 0, scrollTop: 0 });
    assert.deepEqual(clampPosition({ anchor: 1, head: 2, scrollTop: 30 }, 10),
                     { anchor: 1, head: 2, scrollTop: 30 });
    assert.equal(clampPosition(undefined, 10), null);
});
