// Markdown highlighting of the visible text. The stock highlighter walks the tree from its first
// top-level block to the viewport on every update, which on a long page costs time in proportion
// to the text above the viewport. The chunked parser's trees say which chunks a range meets, so
// only those are walked; each chunk's tree is highlighted on its own, with the same result.
import { Prec, RangeSetBuilder } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin } from '@codemirror/view';
import { syntaxTree } from '@codemirror/language';
import { highlightTree } from '@lezer/highlight';
import { chunksIn, parsedLength } from './chunked.mjs';

// Calls put(from, to, classes) for the highlighted spans of from..to, in order.
export function highlightRange(tree, highlighter, from, to, put) {
    const chunks = chunksIn(tree, from, to);
    if (chunks === null) {
        highlightTree(tree, highlighter, put, from, to);
        return;
    }
    for (const chunk of chunks) {
        highlightTree(chunk.tree, highlighter,
            (a, b, classes) => put(a + chunk.from, b + chunk.from, classes),
            Math.max(0, from - chunk.from), Math.min(chunk.tree.length, to - chunk.from));
    }
}

export function chunkedHighlighting(style) {
    const marks = new Map();
    const mark = (classes) => {
        let m = marks.get(classes);
        if (!m)
            marks.set(classes, m = Decoration.mark({ class: classes }));
        return m;
    };
    const build = (view, tree) => {
        const builder = new RangeSetBuilder();
        for (const { from, to } of view.visibleRanges)
            highlightRange(tree, style, from, to, (a, b, classes) => builder.add(a, b, mark(classes)));
        return builder.finish();
    };
    const plugin = ViewPlugin.fromClass(class {
        constructor(view) {
            this.tree = syntaxTree(view.state);
            this.decorations = build(view, this.tree);
            this.decoratedTo = view.viewport.to;
        }

        update(update) {
            const tree = syntaxTree(update.state);
            const { viewport } = update.view;
            const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
            if (parsedLength(tree) < viewport.to && decoratedTo >= viewport.to) {
                // The parse has not reached the end of the view yet: keep the old highlighting,
                // moved along with the edits, until it has.
                this.decorations = this.decorations.map(update.changes);
                this.decoratedTo = decoratedTo;
            } else if (tree !== this.tree || update.viewportChanged) {
                this.tree = tree;
                this.decorations = build(update.view, tree);
                this.decoratedTo = viewport.to;
            }
        }
    }, { decorations: (plugin) => plugin.decorations });
    return [Prec.high(plugin), style.module ? EditorView.styleModule.of(style.module) : []];
}
