import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { ensureSyntaxTree } from '@codemirror/language';
import { resolveObjectURL } from 'node:buffer';
import {
    DIAGRAM_FAILED, DIAGRAM_TOO_LARGE, DiagramQueue, TOO_LARGE, diagramBox, isDiagramInfo, isTooLarge,
    releaseDiagram,
} from '../src/diagrams.mjs';
import { fencedBlocks, linkAt } from '../src/syntax.mjs';
import { baseExtensions } from '../src/state.mjs';

// A state whose parse is finished: these tests are about what is read from the tree, and a cold
// first parse on a busy machine can outlast the page's short parse budget.
function parsed(text) {
    const state = EditorState.create({ doc: text, extensions: baseExtensions() });
    assert.ok(ensureSyntaxTree(state, text.length, 10000));
    return state;
}

test('one request at a time, rising ids, stale answers ignored, results remembered', () => {
    const posted = [];
    const queue = new DiagramQueue((m) => posted.push(m));
    assert.equal(queue.lookup('graph A', false, 'T'), undefined);
    assert.equal(queue.lookup('graph B', true, 'T'), undefined);
    assert.equal(queue.lookup('graph A', false, 'T'), undefined, 'asked once only');
    assert.deepEqual(posted, [{ kind: 'diagram', token: 'T', id: 1, source: 'graph A', dark: false }]);

    assert.equal(queue.answer({ id: 2, svg: '<svg/>' }, 'T'), false, 'not the request in flight');
    assert.equal(queue.answer({ id: 1, svg: '<svg>A</svg>' }, 'T'), true);
    assert.equal(posted.length, 2);
    assert.deepEqual(posted[1], { kind: 'diagram', token: 'T', id: 2, source: 'graph B', dark: true });
    assert.equal(queue.answer({ id: 1, svg: '<svg>late</svg>' }, 'T'), false);
    assert.equal(queue.answer({ id: 2 }, 'T'), true, 'an answer without svg');

    assert.equal(queue.lookup('graph A', false, 'T'), '<svg>A</svg>');
    assert.equal(queue.lookup('graph B', true, 'T'), false, 'not rendered');
    assert.equal(queue.lookup('graph A', true, 'T'), undefined, 'the other appearance is its own');
    assert.equal(posted.at(-1).id, 3);
    assert.equal(queue.lookup('x'.repeat(50001), false, 'T'), false, 'too long to ask for');
    assert.equal(posted.length, 3);
});

test('requests wait for a token and ids go on rising after the queue is cleared', () => {
    const posted = [];
    const queue = new DiagramQueue((m) => posted.push(m));
    queue.lookup('a', false, null);
    assert.equal(posted.length, 0);
    queue.pump('T');
    assert.equal(posted[0].id, 1);
    queue.lookup('b', false, 'T');
    queue.clearWaiting();
    queue.answer({ id: 1 }, 'T');
    assert.equal(posted.length, 1, 'the cleared request is not sent');
    queue.lookup('c', false, 'U');
    assert.deepEqual(posted[1], { kind: 'diagram', token: 'U', id: 2, source: 'c', dark: false });
});

test('a page opened again keeps its drawings and asks again for what was not drawn', () => {
    const posted = [];
    const queue = new DiagramQueue((m) => posted.push(m));
    queue.lookup('drawn', false, 'T');
    queue.answer({ id: 1, svg: '<svg/>' }, 'T');
    queue.lookup('failed', false, 'T');
    queue.answer({ id: 2 }, 'T');
    assert.equal(queue.lookup('failed', false, 'T'), false);
    queue.clearWaiting();
    assert.equal(queue.lookup('drawn', false, 'U'), '<svg/>');
    assert.equal(posted.length, 2);
    assert.equal(queue.lookup('failed', false, 'U'), undefined);
    assert.deepEqual(posted[2], { kind: 'diagram', token: 'U', id: 3, source: 'failed', dark: false });
});

// Just enough of a document for a diagram's box.
function fakeDocument() {
    const element = (tag) => ({
        tag, children: [], classes: new Set(), listeners: {}, textContent: '',
        classList: { add(name) { this.owner.classes.add(name); } },
        appendChild(child) { this.children.push(child); },
        replaceChildren() { this.children = []; },
        addEventListener(kind, listener) { this.listeners[kind] = listener; },
    });
    return {
        createElement(tag) {
            const made = element(tag);
            made.classList.owner = made;
            return made;
        },
    };
}

test('the diagram image is an object URL of the UTF-8 bytes, never markup, released with its box', async () => {
    const svg = '<svg>é</svg>' + 'x'.repeat(3_000_000);
    const box = diagramBox(svg, fakeDocument());
    const [img] = box.children;
    assert.equal(img.tag, 'img');
    assert.ok(img.src.startsWith('blob:'), 'no address length limit applies');
    const blob = resolveObjectURL(img.src);
    assert.equal(blob.type, 'image/svg+xml');
    assert.equal(await blob.text(), svg);
    releaseDiagram(box);
    assert.equal(resolveObjectURL(img.src), undefined);
    releaseDiagram(box);

    // A drawing that does not load leaves the caption and lets its address go.
    const failing = diagramBox('<svg/>', fakeDocument());
    const address = failing.children[0].src;
    failing.children[0].listeners.error();
    assert.equal(failing.textContent, DIAGRAM_FAILED);
    assert.ok(failing.classes.has('hl-diagram-failed'));
    assert.equal(resolveObjectURL(address), undefined);
    assert.equal(diagramBox(false, fakeDocument()).textContent, DIAGRAM_FAILED);
});

test('a source over 50,000 UTF-16 units shows the too-large sentence and is never asked for', () => {
    const cases = [
        ['x'.repeat(50000), false],
        ['x'.repeat(50001), true],
        ['\u{1F600}'.repeat(25000), false], // 25,000 code points, 50,000 units
        ['\u{1F600}'.repeat(25000) + 'x', true],
    ];
    for (const [source, tooLarge] of cases)
        assert.equal(isTooLarge(source), tooLarge, `${source.length} units`);

    const box = diagramBox(TOO_LARGE, fakeDocument());
    assert.equal(box.textContent, DIAGRAM_TOO_LARGE);
    assert.equal(DIAGRAM_TOO_LARGE,
                 'This diagram is too large to render. Its source is available below.');
    assert.ok(box.classes.has('hl-diagram-failed'), 'shown as the other diagram captions are');
    assert.equal(box.children.length, 0);
});

test('fenced blocks and their info; diagram blocks in any case', () => {
    const text = 'intro\n\n```MerMaid\ngraph TD\nA-->B\n```\n\n```js\nlet a;\n```\n\n```\n```\n';
    const state = parsed(text);
    const blocks = fencedBlocks(state, 0, text.length);
    assert.deepEqual(blocks.map((b) => [b.info, b.code, isDiagramInfo(b.info)]), [
        ['MerMaid', 'graph TD\nA-->B', true],
        ['js', 'let a;', false],
        ['', '', false],
    ]);
    assert.equal(isDiagramInfo('mermaid extra'), false);
});

test('link targets come from the syntax tree', () => {
    const text = '[site](https://example.com/a) <hollet://p/1> see https://x.org/b and `[c](file:///x)`';
    const state = parsed(text);
    const cases = [
        [text.indexOf('site'), 'https://example.com/a'],
        [text.indexOf('hollet:') + 3, 'hollet://p/1'],
        [text.indexOf('x.org'), 'https://x.org/b'],
        [text.indexOf('file:'), null], // inside code
        [text.indexOf('see'), null],
    ];
    for (const [pos, expected] of cases)
        assert.equal(linkAt(state, pos), expected, `at ${pos}`);
});
