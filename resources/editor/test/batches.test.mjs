import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { BatchComposer, minimalReplacement } from '../src/batches.mjs';
import { baseExtensions } from '../src/state.mjs';

// The host's rule for a batch: ascending, non-overlapping ranges against the text before it,
// applied from the last to the first.
function applyLikeHost(text, changes) {
    let end = 0;
    for (const c of changes) {
        assert.ok(c.from >= end && c.to >= c.from && c.to <= text.length, JSON.stringify(c));
        end = c.to;
    }
    let out = text;
    for (let i = changes.length - 1; i >= 0; i--)
        out = out.slice(0, changes[i].from) + changes[i].insert + out.slice(changes[i].to);
    return out;
}

// A seeded generator, so that a failure can be replayed.
function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 2 ** 32;
    };
}

const PIECES = ['a', 'Z', '\n', '\r\n', '\r', '😀', 'é', '# h', '  ', ''];

test('composed batches rebuild the text of the state: CRLF, lone CR, emoji, multi-range edits',
     () => {
         for (const seed of [1, 7, 42, 2024]) {
             const rnd = random(seed);
             let state = EditorState.create({ doc: 'x\r\ny😀\rz', extensions: baseExtensions() });
             let mirror = state.doc.toString();
             const composer = new BatchComposer();
             composer.reset('T');
             let expected = 0;
             for (let step = 0; step < 400; step++) {
                 const len = state.doc.length;
                 const ranges = [];
                 let at = 0;
                 const count = 1 + Math.floor(rnd() * 3);
                 for (let k = 0; k < count && at <= len; k++) {
                     const from = at + Math.floor(rnd() * (len - at + 1) * 0.5);
                     const to = Math.min(len, from + Math.floor(rnd() * 3));
                     ranges.push({ from, to, insert: PIECES[Math.floor(rnd() * PIECES.length)] });
                     at = to + 1;
                 }
                 const tr = state.update({ changes: ranges });
                 composer.add(tr.changes);
                 state = tr.state;
                 if (rnd() < 0.3) {
                     const batch = composer.take();
                     if (batch) {
                         expected += 1;
                         assert.equal(batch.sequence, expected);
                         assert.equal(batch.token, 'T');
                         mirror = applyLikeHost(mirror, batch.changes);
                     }
                 }
             }
             const last = composer.take();
             if (last)
                 mirror = applyLikeHost(mirror, last.changes);
             assert.equal(mirror, state.doc.toString(), `seed ${seed}`);
         }
     });

test('a CRLF text keeps its CR: positions count every unit', () => {
    const state = EditorState.create({ doc: 'x\r\ny', extensions: baseExtensions() });
    assert.equal(state.doc.length, 4);
    const tr = state.update({ changes: { from: 4, insert: 'Z' } });
    assert.equal(tr.state.doc.toString(), 'x\r\nyZ');
    const composer = new BatchComposer();
    composer.reset('T');
    composer.add(tr.changes);
    assert.deepEqual(composer.take().changes, [{ from: 4, to: 4, insert: 'Z' }]);
});

test('numbering starts at 1 after every reset, and nothing is posted without a token or edit', () => {
    const state = EditorState.create({ doc: 'abc' });
    const edit = state.update({ changes: { from: 0, insert: 'q' } }).changes;
    const composer = new BatchComposer();
    composer.add(edit);
    assert.equal(composer.take(), null, 'no token yet');
    composer.reset('A');
    assert.equal(composer.take(), null, 'nothing pending');
    composer.add(state.update({}).changes);
    assert.equal(composer.take(), null, 'an empty transaction is not a batch');
    composer.add(edit);
    assert.equal(composer.take().sequence, 1);
    composer.add(edit);
    assert.equal(composer.take().sequence, 2);
    composer.reset('B');
    composer.add(edit);
    const first = composer.take();
    assert.equal(first.token, 'B');
    assert.equal(first.sequence, 1);
});

test('changes since a sequence are the later batches and what is still pending', () => {
    let state = EditorState.create({ doc: 'hello' });
    const composer = new BatchComposer();
    composer.reset('T');
    const edit = (spec) => {
        const tr = state.update({ changes: spec });
        composer.add(tr.changes);
        state = tr.state;
    };
    edit({ from: 0, insert: '1' });
    composer.take();
    edit({ from: 0, insert: '2' });
    composer.take();
    edit({ from: 0, insert: '3' });
    assert.equal(composer.changesSince(0).length, 3);
    assert.equal(composer.changesSince(1).length, 2);
    assert.equal(composer.changesSince(2).length, 1);
    assert.equal(composer.changesSince(3), null, 'a sequence the page never posted');
    assert.equal(composer.changesSince(-1), null);
    assert.equal(composer.changesSince('1'), null);
});

test('the replacement of a whole text touches only the changed middle', () => {
    const cases = [
        ['abc', 'abc', { from: 3, to: 3, insert: '' }],
        ['abc', 'aXc', { from: 1, to: 2, insert: 'X' }],
        ['', 'new', { from: 0, to: 0, insert: 'new' }],
        ['old', '', { from: 0, to: 3, insert: '' }],
        ['aaaa', 'aa', { from: 2, to: 4, insert: '' }],
        // Both emoji share their high surrogate; the change must not split the pair.
        ['x😀y', 'x😁y', { from: 1, to: 3, insert: '😁' }],
    ];
    for (const [before, after, expected] of cases) {
        const r = minimalReplacement(before, after);
        assert.deepEqual(r, expected, `${JSON.stringify(before)} → ${JSON.stringify(after)}`);
        assert.equal(before.slice(0, r.from) + r.insert + before.slice(r.to), after);
    }
});
