import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { mapMarks, revealRange } from '../src/marks.mjs';

const doc = (text) => EditorState.create({ doc: text }).doc;

test('marks follow the edits made after their sequence and need the quote to still be there', () => {
    const before = EditorState.create({ doc: 'one two three' });
    const tr = before.update({ changes: [{ from: 0, insert: '>> ' }, { from: 8, to: 13, insert: '3' }] });
    const after = tr.state.doc;
    const marks = [
        { id: 'a', start: 4, quote: 'two', resolved: false },
        { id: 'b', start: 8, quote: 'three', resolved: true }, // rewritten: no mark
        { id: 'c', start: 0, quote: 'one', resolved: true },
        { id: 'd', start: 40, quote: 'x' }, // beyond the text the batches started from
        { id: 'e', start: 1, quote: '' },
        { id: 'f', start: -1, quote: 'one' },
        { id: 7, start: 0, quote: 'one' },
    ];
    assert.deepEqual(mapMarks(marks, [tr.changes], after), [
        { id: 'a', from: 7, to: 10, resolved: false },
        { id: 'c', from: 3, to: 6, resolved: true },
    ]);
});

test('without edits the starts are used as sent; an unknown history draws nothing', () => {
    const text = doc('alpha beta');
    assert.deepEqual(mapMarks([{ id: 'x', start: 6, quote: 'beta' }], [], text),
                     [{ id: 'x', from: 6, to: 10, resolved: false }]);
    assert.deepEqual(mapMarks([{ id: 'x', start: 6, quote: 'beta' }], null, text), []);
    assert.deepEqual(mapMarks([], [], text), []);
});

test('a comment is revealed at its mark, else at the first place of its quote', () => {
    const text = doc('a quote and a quote');
    const drawn = [{ id: 'm', from: 12, to: 19 }];
    assert.deepEqual(revealRange(drawn, 'm', 'ignored', text), { from: 12, to: 19 });
    assert.deepEqual(revealRange(drawn, 'other', 'quote', text), { from: 2, to: 7 });
    assert.equal(revealRange(drawn, 'other', 'absent', text), null);
    assert.equal(revealRange(drawn, 'other', '', text), null);
});
