// The editor state that the page and its tests share.
import { EditorState } from '@codemirror/state';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';

// Positions are UTF-16 units of the text exactly as given: only "\n" breaks a line, so a "\r"
// stays in the text instead of being normalised away.
export function baseExtensions() {
    return [EditorState.lineSeparator.of('\n'), markdown({ base: markdownLanguage })];
}
