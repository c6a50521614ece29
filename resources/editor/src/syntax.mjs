// What the page reads from the Markdown syntax tree: fenced code blocks and link targets.
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language';

// Fenced code blocks that meet the range from..to, with their info text and their code. The
// parse may be finished first when `complete` is set; otherwise what is parsed so far is used,
// so that typing never waits for the parser.
export function fencedBlocks(state, from, to, complete = true) {
    const blocks = [];
    const tree = (complete ? ensureSyntaxTree(state, to, 50) : null) ?? syntaxTree(state);
    tree.iterate({
        from,
        to,
        enter(node) {
            if (node.name !== 'FencedCode')
                return undefined;
            let info = '';
            let codeFrom = -1;
            let codeTo = -1;
            for (let child = node.node.firstChild; child; child = child.nextSibling) {
                if (child.name === 'CodeInfo')
                    info = state.doc.sliceString(child.from, child.to);
                else if (child.name === 'CodeText') {
                    codeFrom = child.from;
                    codeTo = child.to;
                }
            }
            const code = codeFrom < 0 ? '' : state.doc.sliceString(codeFrom, codeTo);
            blocks.push({ from: node.from, to: node.to, info, code });
            return false;
        },
    });
    return blocks;
}

const LINK_NODES = new Set(['Link', 'Image', 'Autolink', 'URL']);

// The target of the link at pos, or null: inline links, autolinks and bare addresses.
export function linkAt(state, pos) {
    const tree = ensureSyntaxTree(state, Math.min(state.doc.length, pos + 1), 50)
        ?? syntaxTree(state);
    for (let node = tree.resolveInner(pos, 1); node; node = node.parent) {
        if (!LINK_NODES.has(node.name))
            continue;
        if (node.name === 'URL')
            return state.doc.sliceString(node.from, node.to);
        for (let child = node.firstChild; child; child = child.nextSibling) {
            if (child.name === 'URL')
                return state.doc.sliceString(child.from, child.to);
        }
        return null;
    }
    return null;
}
