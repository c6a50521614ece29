// A Markdown parser that parses a long document as a row of independent chunks, so that an
// edit reparses only the chunk it falls in. lezer-markdown on its own reuses an old tree block by
// block from the start of the document, which makes every keystroke on a page of thousands of
// blocks cost time in proportion to the page.
//
// A chunk ends after a blank line that closes every block before it: no list, no indented code
// (both can go on after blank lines) and no unclosed fence or HTML block. The Markdown after such
// a line does not depend on the text before it, so the whole document's tree is the chunks' trees
// side by side. Chunks whose text is unchanged are taken whole from the previous tree; a changed
// region is reparsed (reusing lezer-markdown's own fragments) until it ends clean again, growing
// when an edit leaves a block open, e.g. a fence that now runs on.
//
//
// A parse given a time budget (`withParseBudget`, or `setTaskParseBudget` for every task of the
// page) ends early when it runs over: the text it did not reach is handed to the parse context as
// skipped, so that it is parsed later, in slices, instead of holding up the task that asked. The
// old chunks after that text stay in the tree meanwhile, and are taken again if the text before
// them still ends clean.
import { ParseContext, ensureSyntaxTree } from '@codemirror/language';
import { NodeType, Parser, Tree } from '@lezer/common';

// Blocks that may continue after a blank line.
const OPEN_AFTER_BLANK = new Set(['CodeBlock', 'BulletList', 'OrderedList', 'ListItem']);
const GROUP = 16;

// The chunks of each tree this parser built, in the tree's own positions.
const chunksOf = new WeakMap();
// Where the last parse of each parse context ran out of time.
const ranOutAt = new WeakMap();

// When set, the performance.now() from which a parse stops and leaves the rest for later.
let deadline = null;
// The budget of each task of the page, and the deadline of the running task once it has parsed.
let taskBudget = null;
let taskDeadline = null;

// Gives every task (an event, a timer) at most `ms` milliseconds of parsing; null for no limit.
export function setTaskParseBudget(ms) {
    taskBudget = ms;
    taskDeadline = null;
}

// Runs f with at most `ms` milliseconds of parsing in it; the rest of any parse it starts is left
// to the background parse.
export function withParseBudget(ms, f) {
    const outer = deadline;
    deadline = performance.now() + ms;
    try {
        return f();
    } finally {
        deadline = outer;
    }
}

// One slice of the background parse of `state`: at most `ms` milliseconds, ending where a chunk
// ends, with a tree that holds what it parsed (null once nothing is left to parse). The library's
// own time limit is only a backstop: it stops a parse midway and keeps it unfinished in the parse
// context, and the next edit throws that unfinished work away.
export function parseSlice(state, ms) {
    return withParseBudget(ms, () => ensureSyntaxTree(state, state.doc.length, 4 * ms));
}

function overBudget() {
    if (ParseContext.get() === null)
        return false;
    if (deadline !== null)
        return performance.now() >= deadline;
    if (taskBudget === null)
        return false;
    if (taskDeadline === null) {
        taskDeadline = performance.now() + taskBudget;
        // Microtasks run once the task's own code is done: the next task starts afresh.
        queueMicrotask(() => {
            taskDeadline = null;
        });
    }
    return performance.now() >= taskDeadline;
}

// The chunks of a tree this parser built that meet from..to, as {from, to, tree} in document
// positions, or null for a tree it did not build.
export function chunksIn(tree, from, to) {
    const chunks = chunksOf.get(tree)?.chunks;
    if (!chunks)
        return null;
    let lo = 0;
    let hi = chunks.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (chunks[mid].to <= from)
            lo = mid + 1;
        else
            hi = mid;
    }
    const out = [];
    for (let i = lo; i < chunks.length && chunks[i].from < to; ++i)
        out.push({ from: chunks[i].from, to: chunks[i].from + chunks[i].tree.length,
                   tree: chunks[i].tree });
    return out;
}

// How far from the start a tree holds parsed text: up to the first text left for later, the end
// of its last chunk, or its length.
export function parsedLength(tree) {
    const entry = chunksOf.get(tree);
    return entry ? entry.parsedTo : tree.length;
}

// The wrapper node of each chunk's tree and the group nodes built from them, kept so that a parse
// that takes most chunks unchanged (every key on a long page) builds nodes only for what changed,
// instead of hundreds of new ones each time.
const wrappers = new WeakMap();
const groups = new WeakMap();

function wrapChunk(tree) {
    let wrapped = wrappers.get(tree);
    if (wrapped === undefined) {
        const last = tree.children.length - 1;
        wrapped = last < 0 ? null : new Tree(NodeType.none, tree.children, tree.positions,
            tree.positions[last] + tree.children[last].length);
        wrappers.set(tree, wrapped);
    }
    return wrapped;
}

// The node grouping children[from..to), at positions relative to the first; the same node as
// last time when those children are the same at the same distances apart.
function groupOf(children, positions, from, to) {
    const base = positions[from];
    const known = groups.get(children[from]);
    if (known && known.children.length === to - from) {
        let same = true;
        for (let i = from + 1; i < to && same; ++i) {
            same = known.children[i - from] === children[i]
                && known.positions[i - from] === positions[i] - base;
        }
        if (same)
            return known;
    }
    const last = to - 1;
    const group = new Tree(NodeType.none, children.slice(from, to),
        positions.slice(from, to).map(p => p - base), positions[last] + children[last].length - base);
    groups.set(children[from], group);
    return group;
}

export class ChunkedParser extends Parser {
    constructor(inner, chunkSize = 2048) {
        super();
        this.inner = inner;
        this.chunkSize = chunkSize;
        this.topType = inner.nodeSet.types.find(type => type.isTop);
    }

    createParse(input, fragments, ranges) {
        // Nested or partial parses are the inner parser's own business.
        if (ranges.length !== 1 || ranges[0].from !== 0 || ranges[0].to !== input.length)
            return this.inner.createParse(input, fragments, ranges);
        return new ChunkedParse(this, input, fragments);
    }
}

// Old chunks that can be taken unchanged: their whole text lies in a fragment, and they end
// clean, or they are the document's last chunk and nothing was added after them.
function reusableChunks(fragments, length) {
    const out = [];
    for (const fragment of fragments) {
        const chunks = chunksOf.get(fragment.tree)?.chunks;
        if (!chunks)
            continue;
        for (const chunk of chunks) {
            const from = chunk.from - fragment.offset;
            const to = chunk.to - fragment.offset;
            if (from < fragment.from || from >= to)
                continue;
            if (to > fragment.to)
                break;
            if (!chunk.clean && !chunk.halted
                && !(to === length && fragment.to === to && !fragment.openEnd))
                continue;
            if (out.length && out[out.length - 1].to > from)
                continue;
            out.push({ from, to, tree: chunk.tree, clean: chunk.clean, halted: chunk.halted });
        }
    }
    return out;
}

class ChunkedParse {
    constructor(parser, input, fragments) {
        this.parser = parser;
        this.input = input;
        this.fragments = fragments;
        this.length = input.length;
        this.stoppedAt = null;
        this.pos = 0;
        this.chunks = [];
        this.reusable = reusableChunks(fragments, input.length);
        this.next = 0;
        this.current = null;
        this.halted = false;
        // Where the parse ran out of time, if it did. The first parse of a context (an edit's) may
        // run out at the first text it would have to parse, so that a key's update takes the old
        // chunks and leaves the edited one to the background parse; a later parse of the same
        // context can run out only past where the last one did, so that each gets further.
        this.deferred = null;
        this.context = ParseContext.get();
        this.mustReach = (this.context && ranOutAt.get(this.context)) ?? 0;
    }

    // The position the parse must not go past: where it was told to stop or ran out of time.
    get limit() {
        return Math.min(this.stoppedAt ?? Infinity, this.deferred ?? Infinity);
    }


    get parsedPos() {
        return this.current ? Math.max(this.pos, this.current.parse.parsedPos) : this.pos;
    }

    stopAt(pos) {
        if (this.stoppedAt != null && this.stoppedAt < pos)
            throw new RangeError("Can't move stoppedAt forward");
        this.stoppedAt = pos;
        const inner = this.current?.parse;
        const at = this.current ? Math.max(pos, this.current.from) : pos;
        if (inner && this.current.to > pos && (inner.stoppedAt == null || inner.stoppedAt > at))
            inner.stopAt(at);
    }

    advance() {
        if (this.current) {
            const tree = this.current.parse.advance();
            if (tree)
                this.chunkParsed(tree);
            return null;
        }
        // Nothing may follow a chunk that was stopped short: it does not end clean.
        if (this.halted)
            return this.finish();
        while (this.next < this.reusable.length && this.reusable[this.next].from < this.pos)
            ++this.next;
        while (this.next < this.reusable.length && this.reusable[this.next].from === this.pos
               && !this.reusable[this.next].halted) {
            const chunk = this.reusable[this.next++];
            this.chunks.push(chunk);
            this.pos = chunk.to;
        }
        if (this.pos >= this.length || this.pos >= this.limit)
            return this.finish();
        // The old tree's last chunk, where its parse ran out of time: the first parse after an
        // edit, with no time to parse it again, takes it as it was and leaves the rest for later
        // again. Nothing is taken after it, as it does not end clean. A later parse of the same
        // context parses it anew, so that each gets further than the one before.
        const halted = this.reusable[this.next];
        if (halted?.halted && halted.from === this.pos && this.deferred === null
            && halted.to <= this.limit && !(this.context && ranOutAt.has(this.context))
            && overBudget()) {
            ++this.next;
            this.chunks.push(halted);
            this.pos = halted.to;
            this.halted = true;
            this.deferred = this.pos;
            return this.finish();
        }
        if (this.next < this.reusable.length && this.reusable[this.next].halted
            && this.reusable[this.next].from <= this.pos)
            ++this.next;
        if (this.deferred === null && this.pos > this.mustReach && overBudget()) {
            this.deferred = this.pos;
            return this.finish();
        }
        this.start(this.pos, this.pos);
        return null;
    }

    // Parses from `from` to the next reusable chunk or the first clean-looking line end at least a
    // chunk (or, after a failed try ending at `tried`, twice that try) past `from`.
    start(from, tried) {
        const least = tried > from ? from + 2 * (tried - from) : from + this.parser.chunkSize;
        let to = this.blankLineEndAfter(least);
        for (let i = this.next; i < this.reusable.length; ++i) {
            const start = this.reusable[i].from;
            if (start > from && (tried === from || start >= least)) {
                to = Math.min(to, start);
                break;
            }
        }
        const parse = this.parser.inner.startParse(this.input, this.fragments, [{ from, to }]);
        if (this.limit < to)
            parse.stopAt(Math.max(this.limit, from));
        this.current = { from, to, parse };
    }

    chunkParsed(tree) {
        const { from, to } = this.current;
        this.current = null;
        if (this.limit < to) {
            // Stopped early: keep what was parsed, not to be taken whole next time, except by a
            // task that has no time to parse it again.
            this.chunks.push({ from, to: from + tree.length, tree, clean: false, halted: true });
            this.pos = from + tree.length;
            this.halted = true;
            return;
        }
        const clean = to < this.length && this.endsClean(tree, from, to);
        if (clean || to >= this.length) {
            this.chunks.push({ from, to, tree, clean });
            this.pos = to;
        } else {
            this.start(from, to);
        }
    }

    // The first position at or after `pos` that starts a line after a blank line, or the end.
    blankLineEndAfter(pos) {
        const step = 4096;
        let at = Math.min(pos, this.length);
        let lineStart = -1; // start of the line that `at` lies in, once known
        if (at > 0) {
            const before = this.input.read(Math.max(0, at - 1), at);
            if (before === '\n')
                lineStart = at;
        } else {
            lineStart = 0;
        }
        let blank = false;
        while (at < this.length) {
            const text = this.input.read(at, Math.min(this.length, at + step));
            for (let i = 0; i < text.length; ++i) {
                const ch = text.charCodeAt(i);
                if (ch === 10) {
                    if (blank && lineStart >= 0)
                        return at + i + 1;
                    lineStart = at + i + 1;
                    blank = true;
                } else if (ch !== 32 && ch !== 9 && ch !== 13) {
                    blank = false;
                }
            }
            at += text.length;
        }
        return this.length;
    }

    // Whether the Markdown after `to` cannot depend on the text of this chunk: the line before `to`
    // is blank and the last block ended before it, and is not one that a blank line leaves open.
    endsClean(tree, from, to) {
        const window = this.input.read(Math.max(from, to - 512), to);
        if (!window.endsWith('\n'))
            return false;
        const previous = window.lastIndexOf('\n', window.length - 2);
        if (previous < 0 && to - 512 > from)
            return false;
        const blankFrom = to - window.length + previous + 1;
        if (!/^[ \t\r]*$/.test(window.slice(previous + 1, window.length - 1)))
            return false;
        const last = tree.topNode.lastChild;
        return !last || (from + last.to <= blankFrom && !OPEN_AFTER_BLANK.has(last.name));
    }

    finish() {
        let end = this.chunks.length ? this.chunks[this.chunks.length - 1].to : 0;
        let parsedTo = Math.max(end, this.pos);
        if (this.deferred !== null && (this.stoppedAt ?? this.length) > parsedTo) {
            if (this.context)
                ranOutAt.set(this.context, parsedTo);
            end = this.leaveRest(parsedTo, this.stoppedAt ?? this.length);
        } else
            end = parsedTo;
        // Each chunk's blocks as one anonymous node that ends where its last block ends, as
        // lezer-markdown's own groups do: its reuse takes such a node and goes on after the line
        // break that follows it.
        let children = [];
        let positions = [];
        for (const { from, tree } of this.chunks) {
            const wrapped = wrapChunk(tree);
            if (wrapped) {
                children.push(wrapped);
                positions.push(from);
            }
        }
        // Groups of chunks, so that finding a position does not walk every chunk.
        while (children.length > GROUP) {
            const grouped = [];
            const groupedAt = [];
            for (let i = 0; i < children.length; i += GROUP) {
                grouped.push(groupOf(children, positions, i, Math.min(i + GROUP, children.length)));
                groupedAt.push(positions[i]);
            }
            children = grouped;
            positions = groupedAt;
        }
        const tree = new Tree(this.parser.topType, children, positions, end);
        chunksOf.set(tree, {
            chunks: this.chunks,
            parsedTo,
        });
        return tree;
    }

    // Out of time at `from`: the old chunks from there to `to` are kept where their text is
    // unchanged, and the text between them is handed to the parse context as skipped, which cuts
    // it from the fragments (so it is parsed again) and wakes the background parse. The first old
    // chunk is never kept: nothing says the text before it still ends clean. Returns `to`.
    leaveRest(from, to) {
        const skipped = [];
        let at = from;
        let first = true;
        while (at < to) {
            while (this.next < this.reusable.length
                   && (this.reusable[this.next].from < at
                       || (first && this.reusable[this.next].from === at)))
                ++this.next;
            first = false;
            const chunk = this.reusable[this.next];
            if (chunk && chunk.from === at && chunk.to <= to) {
                this.chunks.push(chunk);
                at = chunk.to;
                ++this.next;
                continue;
            }
            const gapEnd = chunk ? Math.min(chunk.from > at ? chunk.from : to, to) : to;
            skipped.push({ from: at, to: gapEnd });
            at = gapEnd;
        }
        ParseContext.getSkippingParser(Promise.resolve()).startParse(this.input, [], skipped)
            .advance();
        return to;
    }
}
