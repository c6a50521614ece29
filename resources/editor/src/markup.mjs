// Return, Backspace and a typed closing fence in Markdown's block markup. Lists and quotes go
// through lang-markdown's own commands; what they leave to the editor is done here: Return on an
// empty list item or quote line ends it with a blank line after the text above, so that the next
// paragraph is not read as a lazy continuation of that text, and a closing fence typed on an
// indented code line closes the block.
import { ChangeSet, EditorSelection, countColumn } from '@codemirror/state';
import { Language, ensureSyntaxTree, syntaxTree } from '@codemirror/language';
import {
    deleteMarkupBackward, insertNewlineContinueMarkupCommand,
} from '@codemirror/lang-markdown';
import { withParseBudget } from './chunked.mjs';

// A key parses its own line however long that takes; past it, it may parse on for a short while
// (the items after it, which an ordered list renumbers).
const LINE_PARSE_MS = 50;
const REST_PARSE_MS = 10;

// Return on an empty item always ends one level of list; the library's default makes a tight
// list loose on the second item instead.
const continueMarkup = insertNewlineContinueMarkupCommand({ nonTightLists: false });

// Parses the text up to the end of pos's line whatever the time it takes, and on past it for a
// short while when `further` is set; the tree, also when that is not done.
function parsedThrough(state, pos, further = false) {
    const to = state.doc.lineAt(pos).to;
    // No time limit: on a slow or busy machine a limit would let Return fall back to a plain
    // line break, as if there were no list.
    const tree = withParseBudget(Infinity, () => ensureSyntaxTree(state, to, Infinity));
    if (further && to < state.doc.length)
        withParseBudget(REST_PARSE_MS,
                        () => ensureSyntaxTree(state, state.doc.length, LINE_PARSE_MS));
    return tree ?? syntaxTree(state);
}

// Each task of the page parses nothing itself, so a key may come before the background parse has
// reached the line it is typed on, and the markup commands read the state's tree. That line is
// parsed and the tree handed to the state first; returns that state.
function withParsedLine(state, dispatch, further = false) {
    const field = state.field(Language.state, false);
    if (!field)
        return state;
    parsedThrough(state, Math.max(...state.selection.ranges.map((r) => r.to)), further);
    if (field.context.tree === field.tree)
        return state;
    const handOver = state.update({
        effects: Language.setState.of(new field.constructor(field.context)),
    });
    dispatch(handOver);
    return handOver.state;
}

function capture(command, state) {
    let tr = null;
    return command({ state, dispatch: (t) => { tr = t; } }) ? tr : null;
}

// Only block markup before the caret, the last of it a quote's ">".
const EMPTY_QUOTE_LINE = /^(?:[ \t]*(?:>|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t])))*[ \t]*>[ \t]*$/;

// Return in Markdown: a list item or quote line with text goes on with a new one; on an empty one
// it ends one level of list or quote. False where there is no list or quote, so that the plain
// Return runs.
export function insertNewlineEndingMarkup({ state, dispatch }) {
    if (state.readOnly)
        return false;
    state = withParsedLine(state, dispatch, true);
    const tr = capture(continueMarkup, state);
    if (tr === null)
        return false;
    if (state.selection.ranges.length > 1) {
        dispatch(tr);
        return true;
    }
    const pos = state.selection.main.head;
    const line = state.doc.lineAt(pos);
    const before = line.text.slice(0, pos - line.from);
    let changes = tr.changes;
    let head = tr.newSelection.main.head;
    // On an empty quote line the library goes on with a blank quoted line (a quote's next
    // paragraph); here that Return ends the quote instead, as on an empty list item.
    if (tr.newDoc.lines > state.doc.lines && EMPTY_QUOTE_LINE.test(before)
        && !/\S/.test(line.text.slice(before.length))) {
        const from = line.from + before.lastIndexOf('>');
        changes = state.changes({ from, to: line.to });
        head = from;
    }
    const doc = changes.apply(state.doc);
    // A level ended on this line (no line was added): what is left of it is the outer markup. The
    // text above needs a blank line after it, or what is typed next continues it.
    if (doc.lines <= state.doc.lines) {
        const now = doc.lineAt(head);
        const above = now.number > 1 ? doc.line(now.number - 1).text : '';
        if (/^[\s>]*$/.test(now.text) && /[^\s>]/.test(above)) {
            const insert = now.text.trimEnd() + state.lineBreak;
            changes = changes.compose(ChangeSet.of({ from: now.from, insert }, doc.length,
                                                   state.lineBreak));
            head += insert.length;
        }
    }
    dispatch(state.update({
        changes, selection: EditorSelection.cursor(head), scrollIntoView: true, userEvent: 'input',
    }));
    return true;
}

// Only list or quote markup and indentation before the caret: where Backspace may be one on
// markup. Elsewhere it is the plain one, without parsing for it.
const MARKUP_ONLY = /^(?:[ \t>]|[-+*]|\d{1,9}[.)]|\[[ xX]\])+$/;

// Backspace right after list or quote markup takes away one level of it.
export function deleteMarkup({ state, dispatch }) {
    const markup = !state.readOnly && state.selection.ranges.every((r) => {
        const line = state.doc.lineAt(r.head);
        return r.empty && MARKUP_ONLY.test(line.text.slice(0, r.head - line.from));
    });
    return markup && deleteMarkupBackward({ state: withParsedLine(state, dispatch), dispatch });
}

// The change for text typed at from..to when it completes a closing fence of the fenced code
// block it is typed in, or null. A line of code indented more than the opening fence leaves its
// indentation on the next line, where a fence would then be code; the fence is moved back to the
// opening fence's column.
export function closingFence(state, from, to, text) {
    if (!/^[`~]+$/.test(text))
        return null;
    const line = state.doc.lineAt(from);
    if (to > line.to)
        return null;
    const typed = line.text.slice(0, from - line.from) + text + line.text.slice(to - line.from);
    const fence = /^([\s>]*?)(`{3,}|~{3,})[ \t]*$/.exec(typed);
    if (!fence)
        return null;
    let block = parsedThrough(state, from).resolveInner(from, -1);
    while (block && block.name !== 'FencedCode')
        block = block.parent;
    const opening = block?.firstChild;
    if (!opening || opening.name !== 'CodeMark' || opening.from >= line.from)
        return null;
    const open = state.doc.sliceString(opening.from, opening.to);
    const mark = fence[2];
    if (mark[0] !== open[0] || mark.length < open.length)
        return null;
    const openLine = state.doc.lineAt(opening.from);
    const column = countColumn(openLine.text.slice(0, opening.from - openLine.from),
                               state.tabSize);
    const prefix = fence[1];
    if (countColumn(prefix, state.tabSize) <= column)
        return null;
    let kept = prefix.replace(/[ \t]+$/, '');
    kept += ' '.repeat(Math.max(0, column - countColumn(kept, state.tabSize)));
    const changes = state.changes([
        { from: line.from, to: line.from + prefix.length, insert: kept },
        { from, to, insert: text },
    ]);
    return {
        changes, selection: EditorSelection.cursor(changes.mapPos(to, 1)), userEvent: 'input.type',
    };
}
