// The editor state that the page and its tests share.
import { EditorState } from '@codemirror/state';
import { Language, LanguageSupport } from '@codemirror/language';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { ChunkedParser } from './chunked.mjs';

// Markdown whose parse is split into chunks, so that typing on a long page reparses only the
// chunk being edited. The tree is the same as the plain Markdown parser's.
export function markdownSupport(chunkSize) {
    const plain = markdown({ base: markdownLanguage });
    const language = new Language(plain.language.data,
        new ChunkedParser(plain.language.parser, chunkSize), [], 'markdown');
    return new LanguageSupport(language, plain.support);
}

// Positions are UTF-16 units of the text exactly as given: only "\n" breaks a line, so a "\r"
// stays in the text instead of being normalised away.
export function baseExtensions() {
    return [EditorState.lineSeparator.of('\n'), markdownSupport()];
}
