import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { Language, ensureSyntaxTree, syntaxTree, syntaxTreeAvailable } from '@codemirror/language';
import { html } from '@codemirror/lang-html';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { TreeFragment } from '@lezer/common';
import {
    ChunkedParser, chunksIn, parsedLength, parseSlice, setTaskParseBudget, withParseBudget,
} from '../src/chunked.mjs';
import { markdownSupport } from '../src/state.mjs';

const plain = markdown({ base: markdownLanguage }).language.parser;
// The page's HTML inside Markdown, once it is set up.
const htmlInMarkdown = html({ matchClosingTags: false });

// Every named node with its range, nested trees included.
function shape(tree) {
    const out = [];
    tree.iterate({ enter(node) { out.push(`${node.name}:${node.from}-${node.to}`); } });
    return out.join(' ');
}

// A clock for the parser and the library that moves only when read, `step` ms a read.
function mockClock(t) {
    const clock = { now: 0, step: 1 };
    const read = () => (clock.now += clock.step);
    t.mock.method(Date, 'now', read);
    t.mock.method(performance, 'now', read);
    return clock;
}

function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 2 ** 32;
    };
}

// Pieces that open or close blocks across blank lines: fences (also unclosed), HTML blocks of
// every kind, lists, indented code, quotes, tables, setext headings, references, CR and spaces.
const PIECES = [
    'Some *text* and a [link](https://x.org).\n', '\n', '\n', '\n', '   \n', '\r\n', ' \t\r\n',
    '# Heading\n', 'Setext\n===\n', '---\n', '```js\ncode\n', '```\n', '~~~\nx\n~~~\n', '````\n',
    '    indented code\n', '- item\n', '  continued\n', '1. first\n', '> quote\n', '>\n',
    '<div>\n', '</div>\n', '<!-- comment\n', '-->\n', '<pre>\n', '</pre>\n', '<?pi\n', '?>\n',
    '<script>\n', '</script>\n', '<![CDATA[\n', ']]>\n', '<!X\n', '| a | b |\n|---|---|\n| 1 | 2 |\n',
    '[ref]: /url\n', 'lazy line\n', '\t- tab item\n', '* [ ] task\n', '`` x ``\n', '+ plus\n',
];

function randomText(next, pieces) {
    let text = '';
    for (let i = 0; i < pieces; ++i)
        text += PIECES[Math.floor(next() * PIECES.length)];
    return text;
}

function randomEdit(next, state) {
    const length = state.doc.length;
    const from = Math.floor(next() * (length + 1));
    const roll = next();
    if (roll < 0.4)
        return { from, insert: randomText(next, 1 + Math.floor(next() * 2)) };
    if (roll < 0.7)
        return { from, insert: '`~<>-*\n #|\t\r ='[Math.floor(next() * 15)] };
    const to = Math.min(length, from + Math.floor(next() * 30));
    return { from, to };
}

test('the chunked tree equals a fresh parse of the whole text after every edit', (t) => {
    // The editor parses for a limited time per update. A clock that moves on at every look makes
    // those limits fall at repeatable places, so parses are cut short and resumed in every state.
    // With HTML set up the tree is lang-markdown's own markdown(); before, HTML stays Markdown's.
    const clock = mockClock(t);
    for (let seed = 1; seed <= 48; ++seed) {
        clock.step = [3, 7, 11][seed % 3];
        const next = random(seed);
        const chunk = [1, 16, 48, 200][seed % 4];
        const withHtml = seed <= 24;
        const whole = withHtml ? plain : markdownLanguage.parser;
        let state = EditorState.create({
            doc: randomText(next, 40 + Math.floor(next() * 80)),
            extensions: [EditorState.lineSeparator.of('\n'),
                markdownSupport(chunk, withHtml ? htmlInMarkdown : null)],
        });
        for (let step = 0; step < 25; ++step) {
            // Sometimes the parse is left unfinished, or done only in part, before the next edit,
            // as the page does when its time for parsing runs out.
            for (let slices = Math.floor(next() * 4); slices > 0; --slices)
                ensureSyntaxTree(state, state.doc.length, 0);
            const upto = next() < 0.3 ? Math.floor(next() * state.doc.length) : state.doc.length;
            const tree = ensureSyntaxTree(state, upto, 1e9);
            if (upto === state.doc.length) {
                const text = state.doc.toString();
                assert.equal(shape(tree), shape(whole.parse(text)),
                    `seed ${seed}, step ${step}, chunks of ${chunk}: ${JSON.stringify(text)}`);
            }
            state = state.update({ changes: randomEdit(next, state) }).state;
        }
    }
});

test('an edit on a long page reparses only the chunk it falls in', () => {
    let text = '';
    for (let n = 1; text.length < 200000; ++n)
        text += `## Section ${n}\n\nSome *emphasis* and a [link](https://example.com/${n}).\n\n`
            + '```js\nconst x = 1;\n```\n\n';
    // The inner parser notes how much text each chunk parse covers.
    const parsed = [];
    const inner = Object.create(plain);
    inner.startParse = (input, fragments, ranges) => {
        parsed.push(ranges[0].to - ranges[0].from);
        return plain.startParse(input, fragments, ranges);
    };
    const chunked = new ChunkedParser(inner, 4096);
    let tree = chunked.parse(text);
    assert.equal(shape(tree), shape(plain.parse(text)));
    // At the end (typing), at the start, in the middle, opening a fence that runs to the end.
    for (const [at, insert, most] of [[text.length, 'a', 8192], [0, 'a', 8192],
        [100000, 'word', 8192], [100000, '```\n', Infinity]]) {
        const next = text.slice(0, at) + insert + text.slice(at);
        const fragments = TreeFragment.applyChanges(TreeFragment.addTree(tree),
            [{ fromA: at, toA: at, fromB: at, toB: at + insert.length }]);
        parsed.length = 0;
        tree = chunked.parse(next, fragments);
        text = next;
        assert.equal(shape(tree), shape(plain.parse(text)), `edit at ${at}`);
        const total = parsed.reduce((a, b) => a + b, 0);
        assert.ok(total <= most, `an edit at ${at} reparsed ${total} units`);
    }
});

test('an edit that leaves a chunk open reparses the chunks after it the same as a whole parse', () => {
    // Each paragraph is a chunk of its own. Turning the line before them into a list (or code, or
    // an open comment) leaves the first chunk open, so the reparse runs on over the old chunks,
    // reusing their blocks up to a second edit further on.
    const chunked = new ChunkedParser(plain, 1);
    for (const edit of ['- ', '    ', '<!-- ']) {
        const text = '```\n' + 'code\n'.repeat(40) + '```\nitem\n\n' + 'para\n\n'.repeat(60);
        const at = text.indexOf('item');
        const later = at + 200;
        const next = text.slice(0, at) + edit + text.slice(at, later) + 'x' + text.slice(later);
        const fragments = TreeFragment.applyChanges(TreeFragment.addTree(chunked.parse(text)), [
            { fromA: at, toA: at, fromB: at, toB: at + edit.length },
            { fromA: later, toA: later, fromB: later + edit.length, toB: later + edit.length + 1 },
        ]);
        assert.equal(shape(chunked.parse(next, fragments)), shape(plain.parse(next)), edit);
    }
});

test('a parse out of time leaves the rest to later slices, which end in the whole parse\'s tree', (t) => {
    // Each look at the clock moves it on by 1 ms, so budgets of a few ms run out every few steps
    // of the parser, in the edit's update and in every slice after it.
    mockClock(t);
    let leftForLater = 0;
    for (let seed = 1; seed <= 16; ++seed) {
        const next = random(seed * 7919);
        const budget = [0, 2, 5, 20][seed % 4];
        let state = EditorState.create({
            doc: randomText(next, 60 + Math.floor(next() * 80)),
            extensions: [EditorState.lineSeparator.of('\n'), markdownSupport([1, 16, 48, 200][seed % 4], htmlInMarkdown)],
        });
        ensureSyntaxTree(state, state.doc.length, 1e9);
        for (let step = 0; step < 20; ++step) {
            const edit = randomEdit(next, state);
            // The state's fields are worked out when first read: read the tree within the budget.
            state = withParseBudget(budget, () => {
                const after = state.update({ changes: edit }).state;
                syntaxTree(after);
                return after;
            });
            // The tree in the state holds nothing where the text is left for later, and says so.
            const tree = syntaxTree(state);
            if (parsedLength(tree) < state.doc.length) {
                assert.equal(syntaxTreeAvailable(state), false);
                ++leftForLater;
            }
            // Slices of the same budget get the parse done, sometimes only after the next edit.
            const slices = next() < 0.3 ? Math.floor(next() * 3) : Infinity;
            let sliced = 0;
            while (sliced < slices && !syntaxTreeAvailable(state)) {
                withParseBudget(budget, () => ensureSyntaxTree(state, state.doc.length, 1e9));
                assert.ok(++sliced < 5000, `seed ${seed}: the slices make no headway`);
            }
            if (syntaxTreeAvailable(state)) {
                const text = state.doc.toString();
                assert.equal(shape(ensureSyntaxTree(state, state.doc.length, 0)),
                    shape(plain.parse(text)), `seed ${seed}, step ${step}: ${JSON.stringify(text)}`);
            }
        }
    }
    assert.ok(leftForLater > 50, `only ${leftForLater} edits left text for later`);
});

test('the budget of a task runs out within the task and is whole again in the next', async (t) => {
    let text = '';
    while (text.length < 40000)
        text += '# Head\n\nSome *text* and a [link](https://x.org).\n\n';
    mockClock(t);
    setTaskParseBudget(50);
    try {
        const state = EditorState.create({ doc: text, extensions: [markdownSupport(1024, htmlInMarkdown)] });
        const parsedTo = () => parsedLength(ensureSyntaxTree(state, text.length, 1e9));
        const first = parsedTo();
        assert.ok(first > 0 && first < text.length, `parsed to ${first}`);
        // Still the same task: no time left, yet every parse gets on a little.
        const second = parsedTo();
        assert.ok(second > first && second - first < first, `then to ${second}`);
        await Promise.resolve();
        const third = parsedTo();
        assert.ok(third - second >= first / 2, `then to ${third}`);
    } finally {
        setTaskParseBudget(null);
    }
});

test('each background slice hands over what it parsed, and an edit after it keeps that', (t) => {
    let text = '';
    for (let n = 0; text.length < 60000; ++n)
        text += `## Section ${n}\n\nSome *text* and a [link](https://x.org/${n}).\n\n\`\`\`js\nx = ${n};\n\`\`\`\n\n`;
    mockClock(t);
    let state = withParseBudget(0, () => {
        const created = EditorState.create({ doc: text, extensions: [markdownSupport(256, htmlInMarkdown)] });
        syntaxTree(created);
        return created;
    });
    const slice = () => {
        const tree = parseSlice(state, 5);
        assert.ok(tree, `slice ${slices} handed over no tree`);
        const field = state.field(Language.state);
        state = state.update({ effects: Language.setState.of(new field.constructor(field.context)) })
            .state;
    };
    let slices = 0;
    let whole = false;
    while (!whole) {
        slice();
        whole = syntaxTreeAvailable(state);
        const parsed = parsedLength(syntaxTree(state));
        const length = state.doc.length;
        const lastChunk = chunksIn(syntaxTree(state), length - 1, length).at(-1);
        // A key typed at the end, with no time of its own to parse, keeps what the slice parsed;
        // once all is parsed, it leaves the chunk it edits to the next slice.
        state = withParseBudget(0, () => {
            const after = state.update({ changes: { from: length, insert: 'a' } }).state;
            syntaxTree(after);
            return after;
        });
        const kept = parsedLength(syntaxTree(state));
        assert.ok(kept >= (parsed < length ? parsed : lastChunk.from),
            `slice ${slices}: parsed to ${parsed}, after the key ${kept}`);
        assert.ok(++slices < 400, 'the slices make no headway');
    }
    slice();
    assert.ok(syntaxTreeAvailable(state));
    assert.equal(shape(syntaxTree(state)), shape(plain.parse(state.doc.toString())));
});

test('a key with no time of its own parses nothing, and keeps the nodes of the chunks it did not touch', async (t) => {
    // The real clock for the budgets: a budget of 0 must hold within one tick of a coarse clock
    // too. The library's own time limit, a backstop read from Date.now, is held off: on a busy
    // machine it would stop a slice midway and leave parsed work for the next key to hand over.
    const frozen = Date.now();
    t.mock.method(Date, 'now', () => frozen);
    let text = '';
    for (let n = 0; text.length < 200000; ++n)
        text += `## Section ${n}\n\nSome *text* and a [link](https://x.org/${n}).\n\n`;
    setTaskParseBudget(0);
    try {
        let state = withParseBudget(5, () => {
            const created = EditorState.create({ doc: text, extensions: [markdownSupport(undefined, htmlInMarkdown)] });
            syntaxTree(created);
            return created;
        });
        const slice = () => {
            parseSlice(state, 5);
            const field = state.field(Language.state);
            state = state.update({ effects: Language.setState.of(new field.constructor(field.context)) })
                .state;
        };
        const typeAtEnd = () => {
            const length = state.doc.length;
            state = state.update({ changes: { from: length, insert: 'a' } }).state;
            return syntaxTree(state);
        };
        let keys = 0;
        for (;;) {
            slice();
            const before = parsedLength(syntaxTree(state));
            if (before >= state.doc.length)
                break;
            const key = keys++;
            typeAtEnd();
            assert.equal(parsedLength(syntaxTree(state)), before, `key ${key}`);
            await new Promise((resolve) => setImmediate(resolve));
        }
        assert.ok(keys >= 3, `${keys} keys`);
        // Parsed whole, a key at the end builds new nodes only where the text changed.
        setTaskParseBudget(null);
        const whole = ensureSyntaxTree(state, state.doc.length, 1e9);
        assert.ok(whole && whole.children.length > 2);
        const after = typeAtEnd();
        assert.equal(shape(after), shape(plain.parse(state.doc.toString())));
        const last = whole.children.length - 1;
        assert.deepEqual(after.children.slice(0, last), whole.children.slice(0, last));
        after.children.slice(0, last).forEach((node, i) => assert.equal(node, whole.children[i], `group ${i}`));
    } finally {
        setTaskParseBudget(null);
    }
});

test('the chunks that meet a range are found in the tree, with the whole tree\'s nodes', () => {
    let text = '';
    for (let n = 0; text.length < 30000; ++n)
        text += n % 7 ? `Para *${n}* [l](u)\n\n` : '```\ncode\n\nmore\n```\n\n';
    const tree = new ChunkedParser(plain, 512).parse(text);
    const whole = plain.parse(text);
    for (const [from, to] of [[0, 10], [5000, 5001], [12000, 16000], [29000, text.length]]) {
        const chunks = chunksIn(tree, from, to);
        assert.ok(chunks.length > 0 && chunks.length < 20, `${from}-${to}`);
        assert.ok(chunks[0].from <= from && chunks[chunks.length - 1].to >= Math.min(to, text.length));
        for (const chunk of chunks) {
            const inner = [];
            chunk.tree.iterate({ enter(n) { if (!n.type.isTop) inner.push(`${n.name}:${n.from + chunk.from}-${n.to + chunk.from}`); } });
            const outer = [];
            whole.iterate({ from: chunk.from, to: chunk.to, enter(n) {
                if (!n.type.isTop && n.from >= chunk.from && n.to <= chunk.to) outer.push(`${n.name}:${n.from}-${n.to}`);
            } });
            assert.deepEqual(inner, outer);
        }
    }
    assert.equal(chunksIn(whole, 0, 10), null);
    assert.equal(parsedLength(tree), text.length);
});
