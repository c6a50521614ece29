import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { HighlightStyle } from '@codemirror/language';
import { highlightTree, tags } from '@lezer/highlight';
import { ChunkedParser } from '../src/chunked.mjs';
import { highlightRange } from '../src/highlight.mjs';

const plain = markdown({ base: markdownLanguage }).language.parser;
const style = HighlightStyle.define([
    { tag: tags.heading1, fontWeight: 'bold' },
    { tag: tags.emphasis, fontStyle: 'italic' },
    { tag: tags.strong, fontWeight: 'bold' },
    { tag: [tags.link, tags.url], textDecoration: 'underline' },
    { tag: tags.monospace, fontFamily: 'monospace' },
    { tag: [tags.processingInstruction, tags.meta], opacity: '0.5' },
]);

// Spans as "from-to:classes", neighbours with the same classes joined (a chunk edge may split one).
function spans(highlight) {
    const out = [];
    highlight((from, to, classes) => {
        const last = out[out.length - 1];
        if (last && last.to === from && last.classes === classes)
            last.to = to;
        else
            out.push({ from, to, classes });
    });
    return out.map(({ from, to, classes }) => `${from}-${to}:${classes}`);
}

test('highlighting the chunks that meet a range gives the whole tree\'s highlighting', () => {
    let text = '';
    for (let n = 0; text.length < 20000; ++n) {
        text += ['# Title *em*\n\n', 'Some **strong** and `code` and [a link](https://x.org/).\n\n',
            '```js\nlet x = 1;\n\nlet y = 2;\n```\n\n', '- *item*\n- <b>tag</b>\n\n',
            '> quoted **text**\n\n'][n % 5];
    }
    const whole = plain.parse(text);
    const chunked = new ChunkedParser(plain, 256).parse(text);
    for (const [from, to] of [[0, text.length], [0, 1], [300, 4000], [777, 778], [9000, 9500],
        [text.length - 10, text.length]]) {
        assert.deepEqual(spans((put) => highlightRange(chunked, style, from, to, put)),
            spans((put) => highlightTree(whole, style, put, from, to)), `${from}-${to}`);
    }
});
