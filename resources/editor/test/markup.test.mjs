import { mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorSelection, EditorState } from '@codemirror/state';
import { ensureSyntaxTree } from '@codemirror/language';
import {
    deleteCharBackward, history, insertNewlineAndIndent, undo,
} from '@codemirror/commands';
import { setTaskParseBudget } from '../src/chunked.mjs';
import { closingFence, deleteMarkup, insertNewlineEndingMarkup } from '../src/markup.mjs';
import { baseExtensions } from '../src/state.mjs';

// Paragraphs enough for the parser to start a new chunk after them.
const PREFACE = 'A paragraph before the text, long enough to fill a line or two of the page.\n\n'
    .repeat(40);

// Types keys into a page as the editor does: "⏎" is Return and "⌫" Backspace (the markup
// command first, then the plain one, as the keymaps are ordered), anything else is typed text,
// which a closing fence may take over. Each key's own parse has no time at all, as on the page
// when keys come faster than the background parse: after the preface, the edited text's chunk is
// parsed only when a command asks for it. The clock stands still, so that a command's own parse
// never runs out of time on a busy machine. The result leaves the preface out.
function type(text, keys, caret = text.length) {
    const clocks = [mock.method(Date, 'now', () => 0), mock.method(performance, 'now', () => 0)];
    let state = EditorState.create({
        doc: PREFACE + text, selection: EditorSelection.cursor(PREFACE.length + caret),
        extensions: baseExtensions(),
    });
    const dispatch = (tr) => { state = tr.state; };
    const transactions = [];
    setTaskParseBudget(0);
    try {
        for (const key of keys) {
            const before = state;
            const changed = (tr) => { transactions.push(tr); dispatch(tr); };
            if (key === '⏎') {
                insertNewlineEndingMarkup({ state, dispatch: changed })
                    || insertNewlineAndIndent({ state, dispatch: changed });
            } else if (key === '⌫') {
                deleteMarkup({ state, dispatch: changed })
                    || deleteCharBackward({ state, dispatch: changed });
            } else {
                const { from, to } = state.selection.main;
                const fence = closingFence(state, from, to, key);
                changed(state.update(fence ?? { ...state.replaceSelection(key),
                                                userEvent: 'input.type' }));
            }
            assert.notEqual(state.doc, before.doc, `${JSON.stringify(key)} changed nothing`);
        }
    } finally {
        setTaskParseBudget(null);
        for (const clock of clocks)
            clock.mock.restore();
    }
    assert.ok(state.doc.toString().startsWith(PREFACE));
    return { text: state.doc.toString().slice(PREFACE.length),
             head: state.selection.main.head - PREFACE.length, state, transactions };
}

const keys = (...parts) => parts.flatMap((p) => (p === '⏎' || p === '⌫' ? [p] : [...p]));
const what = (text, typed) => `${JSON.stringify(text)} then ${typed.join('')}`;

test('Return on an empty item or quote line ends it, a blank line after the text above', () => {
    const cases = [
        ['- bread', keys('⏎', '⏎', 'Done.'), '- bread\n\nDone.'],
        ['- bread', keys('⏎', 'milk', '⏎', '⏎', 'Done.'), '- bread\n- milk\n\nDone.'],
        ['* [ ] one', keys('⏎', 'two', '⏎', '⏎', 'x'), '* [ ] one\n* [ ] two\n\nx'],
        ['1. one', keys('⏎', '⏎', '- [ ] task', '⏎', '⏎', 'Done.'),
         '1. one\n\n- [ ] task\n\nDone.'],
        ['3) c', keys('⏎', 'd', '⏎', '⏎', 'x'), '3) c\n4) d\n\nx'],
        ['> still quoted', keys('⏎', '⏎', 'After.'), '> still quoted\n\nAfter.'],
        ['> > deep', keys('⏎', '⏎', 'outer'), '> > deep\n>\n> outer'],
        // A nested item ends into a new item of the list around it, a list in a quote into the
        // quote, a quote in an item into the item.
        ['- a\n  - b', keys('⏎', '⏎', 'c'), '- a\n  - b\n- c'],
        ['> - a', keys('⏎', '⏎', 'x'), '> - a\n>\n> x'],
        ['- a\n\n  > q', keys('⏎', '⏎', 'x'), '- a\n\n  > q\n\n  x'],
        // Already after a blank line: no second one.
        ['- a\n\n- b', keys('⏎', '⏎', 'x'), '- a\n\n- b\n\nx'],
        ['> q\n>', keys('⏎', 'x'), '> q\n\nx'],
        ['> q\n>\n> ', keys('⏎', 'x'), '> q\n\nx'],
        // Outside lists and quotes Return is the plain one.
        ['Plain', keys('⏎', '⏎', 'x'), 'Plain\n\nx'],
        ['```\n- not a list', keys('⏎', 'x'), '```\n- not a list\nx'],
    ];
    for (const [text, typed, expected] of cases)
        assert.equal(type(text, typed).text, expected, what(text, typed));
});

test('Return in an item with text goes on: numbered, in a quote, in the middle', () => {
    const cases = [
        ['- a', keys('⏎', 'b'), '- a\n- b', undefined],
        ['1. a\n2. b', keys('⏎', 'x'), '1. a\n2. x\n3. b', 4],
        ['- [x] done', keys('⏎', 'next'), '- [x] done\n- [ ] next', undefined],
        ['> a', keys('⏎', 'b'), '> a\n> b', undefined],
        ['- a\n\n- b', keys('⏎', 'c'), '- a\n\n- b\n\n- c', undefined],
    ];
    for (const [text, typed, expected, caret] of cases)
        assert.equal(type(text, typed, caret).text, expected, what(text, typed));
});

test('one Return is one change and one undo step, its caret where the next text goes', () => {
    const { text, head, transactions } = type('- bread', keys('⏎', '⏎'));
    assert.equal(text, '- bread\n\n');
    assert.equal(head, text.length);
    const edits = transactions.filter((tr) => tr.docChanged);
    assert.equal(edits.length, 2);
    assert.ok(edits.every((tr) => tr.isUserEvent('input')));

    let state = EditorState.create({
        doc: '- bread\n- ', selection: EditorSelection.cursor(10),
        extensions: [baseExtensions(), history()],
    });
    const dispatch = (tr) => { state = tr.state; };
    insertNewlineEndingMarkup({ state, dispatch });
    assert.equal(state.doc.toString(), '- bread\n\n');
    undo({ state, dispatch });
    assert.equal(state.doc.toString(), '- bread\n- ');
});

test('Backspace at a list marker takes it away, and then the indentation', () => {
    const cases = [
        ['- a', keys('⏎', '⌫', 'x'), '- a\n  x'],
        ['- a', keys('⏎', '⌫', '⌫', 'x'), '- a\nx'],
        ['> a', keys('⏎', '⌫', 'x'), '> a\nx'],
        ['- a', keys('⌫'), '- '],
    ];
    for (const [text, typed, expected] of cases)
        assert.equal(type(text, typed).text, expected, what(text, typed));
});

test('a closing fence typed after an indented code line goes back to the opening fence', () => {
    const cases = [
        ['```\n    indented', keys('⏎', '```', '⏎', 'After.'),
         '```\n    indented\n```\nAfter.'],
        ['~~~~ js\n\tx', keys('⏎', '~~~~'), '~~~~ js\n\tx\n~~~~'],
        ['- item\n\n  ```\n      code', keys('⏎', '```'), '- item\n\n  ```\n      code\n  ```'],
        ['> ```\n>     code', keys('⏎', '>     ```'), '> ```\n>     code\n> ```'],
        // Not a closing fence: shorter, the other character, or the opening fence itself.
        ['````\n    code', keys('⏎', '```'), '````\n    code\n    ```'],
        ['```\n    code', keys('⏎', '~~~'), '```\n    code\n    ~~~'],
        ['    x', keys('⏎', '```'), '    x\n    ```'],
    ];
    for (const [text, typed, expected] of cases)
        assert.equal(type(text, typed).text, expected, what(text, typed));
    const closed = type('```\n    indented', keys('⏎', '```', '⏎', 'After.')).state;
    const tree = ensureSyntaxTree(closed, closed.doc.length, 1e9);
    assert.equal(tree.resolveInner(closed.doc.length, -1).name, 'Paragraph');
});

test('a read-only page takes no markup command', () => {
    const state = EditorState.create({
        doc: '- a\n- ', selection: EditorSelection.cursor(6),
        extensions: [baseExtensions(), EditorState.readOnly.of(true)],
    });
    const dispatch = () => assert.fail('dispatched');
    assert.equal(insertNewlineEndingMarkup({ state, dispatch }), false);
    assert.equal(deleteMarkup({ state, dispatch }), false);
});
