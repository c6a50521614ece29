// The editor state that the page and its tests share.
import { EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { Language, LanguageSupport } from '@codemirror/language';
import { markdownLanguage, pasteURLAsLink } from '@codemirror/lang-markdown';
import { parseCode } from '@lezer/markdown';
import { ChunkedParser } from './chunked.mjs';
import { closingFence, deleteMarkup, insertNewlineEndingMarkup } from './markup.mjs';

// Return and Backspace in lists and quotes, before the plain ones.
const markupKeymap = [
    { key: 'Enter', run: insertNewlineEndingMarkup },
    { key: 'Backspace', run: deleteMarkup },
];

const fenceClosing = EditorView.inputHandler.of((view, from, to, text) => {
    const spec = closingFence(view.state, from, to, text);
    if (spec === null)
        return false;
    view.dispatch(spec);
    return true;
});

// Markdown whose parse is split into chunks, so that typing on a long page reparses only the
// chunk being edited. With html (lang-html's html({ matchClosingTags: false })) the tree and the
// behaviour are those of lang-markdown's markdown({ base: markdownLanguage }): HTML in the text
// is parsed as HTML and its tags are closed as they are typed. Without it, HTML stays Markdown's
// own HTML nodes: the HTML parsers are a large part of the page's script, which the page sets up
// only after its first page shows. (Folding and completion, which markdown() also adds, are not
// offered by this editor.) Its Return and Backspace are markdown()'s list and quote commands
// with the endings of markup.mjs, and a closing fence typed in a code block closes it.
export function markdownSupport(chunkSize, html = null) {
    const parser = html ? markdownLanguage.parser.configure([parseCode({ htmlParser: html.language.parser })])
                        : markdownLanguage.parser;
    const language = new Language(markdownLanguage.data, new ChunkedParser(parser, chunkSize), [],
                                  'markdown');
    return new LanguageSupport(language, [
        html ? html.support : [], pasteURLAsLink, Prec.high(keymap.of(markupKeymap)), fenceClosing,
    ]);
}

// Positions are UTF-16 units of the text exactly as given: only "\n" breaks a line, so a "\r"
// stays in the text instead of being normalised away.
export function baseExtensions(html = null) {
    return [EditorState.lineSeparator.of('\n'), markdownSupport(undefined, html)];
}
