// The editor page: a CodeMirror view driven by the host through window.holletEditor, reporting
// every edit as numbered change batches on the "editor" message handler.
import {
    Compartment, EditorSelection, EditorState, Prec, StateEffect, StateField,
} from '@codemirror/state';
import {
    Decoration, EditorView, ViewPlugin, WidgetType, drawSelection, highlightSpecialChars, keymap,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, redo, undo } from '@codemirror/commands';
import {
    HighlightStyle, Language, syntaxTree, syntaxTreeAvailable,
} from '@codemirror/language';
import { selectAll as selectWholePage } from '@codemirror/commands';
import { searchKeymap } from '@codemirror/search';
import { tags } from '@lezer/highlight';
import { BatchComposer, minimalReplacement } from './batches.mjs';
import { DiagramQueue, diagramBox, isDiagramInfo, isTooLarge, releaseDiagram, TOO_LARGE } from './diagrams.mjs';
import { mapMarks, revealRange } from './marks.mjs';
import { clampPosition, cleanPosition, selectedPassage } from './passage.mjs';
import { parseSlice, parsedLength, setTaskParseBudget, withParseBudget } from './chunked.mjs';
import { chunkedHighlighting } from './highlight.mjs';
import { baseExtensions } from './state.mjs';
import { fencedBlocks, linkAt } from './syntax.mjs';

const BATCH_DELAY_MS = 100;
// The parse of a long page goes on in slices of this size, a timer apart, and opening a page parses
// this much before its first layout. Any other task (a key, a scroll) parses only what the text
// before it needs again, so that typing never waits for the first parse of a long page.
const PARSE_SLICE_MS = 5;
const POSITION_DELAY_MS = 300;

function post(message) {
    try {
        window.webkit.messageHandlers.editor.postMessage(message);
    } catch (_) {
        // No host to tell: nothing to do.
    }
}

const composer = new BatchComposer();
const diagrams = new DiagramQueue(post);
let raw = false;
let editable = false;
let batchTimer = null;
let positionTimer = null;
let quietScrollTop = null;

// ---- comment marks -------------------------------------------------------------------------

const setMarks = StateEffect.define();

const marksField = StateField.define({
    create: () => ({ list: [], set: Decoration.none }),
    update(value, tr) {
        for (const effect of tr.effects) {
            if (effect.is(setMarks))
                return markSet(effect.value);
        }
        if (!tr.docChanged || value.list.length === 0)
            return value;
        const list = [];
        for (const m of value.list) {
            const from = tr.changes.mapPos(m.from, 1);
            const to = tr.changes.mapPos(m.to, -1);
            if (to > from)
                list.push({ ...m, from, to });
        }
        return markSet(list);
    },
    provide: (field) => EditorView.decorations.from(field, (value) => value.set),
});

function markSet(list) {
    const sorted = [...list].sort((a, b) => a.from - b.from || a.to - b.to);
    const ranges = sorted.map((m) =>
        Decoration.mark({
            class: m.resolved ? 'hl-comment hl-comment-resolved' : 'hl-comment',
            attributes: { 'data-comment-id': m.id },
        }).range(m.from, m.to));
    return { list: sorted, set: Decoration.set(ranges) };
}

// ---- copy buttons and diagrams (formatted mode) --------------------------------------------

const diagramsChanged = StateEffect.define();
// How long a copy button says "Copied" before it reads "Copy" again.
const COPIED_MS = 1500;

class CopyWidget extends WidgetType {
    constructor(text) {
        super();
        this.text = text;
    }
    eq(other) {
        return other.text === this.text;
    }
    toDOM() {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'hl-copy';
        button.textContent = 'Copy';
        button.setAttribute('aria-label', 'Copy');
        button.addEventListener('mousedown', (e) => e.preventDefault());
        button.addEventListener('click', (e) => {
            e.preventDefault();
            if (!e.isTrusted || composer.token === null)
                return;
            post({ kind: 'copy', token: composer.token, text: this.text });
            button.textContent = 'Copied';
            clearTimeout(button.copiedTimer);
            button.copiedTimer = setTimeout(() => { button.textContent = 'Copy'; }, COPIED_MS);
        });
        return button;
    }
    ignoreEvent() {
        return true;
    }
}

class DiagramWidget extends WidgetType {
    constructor(svg) {
        super();
        this.svg = svg;
    }
    eq(other) {
        return other.svg === this.svg;
    }
    toDOM() {
        return diagramBox(this.svg);
    }
    destroy(dom) {
        releaseDiagram(dom);
    }
    ignoreEvent() {
        return true;
    }
}

function prefersDark() {
    return window.matchMedia?.('(prefers-color-scheme: dark)').matches === true;
}

function blockDecorations(view) {
    const widgets = [];
    const dark = prefersDark();
    for (const { from, to } of view.visibleRanges) {
        for (const block of fencedBlocks(view.state, from, to, false)) {
            const opening = view.state.doc.lineAt(block.from);
            widgets.push(Decoration.widget({ widget: new CopyWidget(block.code), side: 1 })
                .range(opening.to));
            if (isDiagramInfo(block.info)) {
                const svg = isTooLarge(block.code)
                    ? TOO_LARGE : diagrams.lookup(block.code, dark, composer.token);
                if (svg !== undefined) {
                    const closing = view.state.doc.lineAt(block.to);
                    widgets.push(Decoration.widget({ widget: new DiagramWidget(svg), side: 1 })
                        .range(closing.to));
                }
            }
        }
    }
    widgets.sort((a, b) => a.from - b.from);
    return Decoration.set(widgets, true);
}

const blockWidgets = ViewPlugin.fromClass(
    class {
        constructor(view) {
            this.decorations = blockDecorations(view);
            this.decoratedTo = view.viewport.to;
        }
        update(update) {
            const diagramChange =
                update.transactions.some((tr) => tr.effects.some((e) => e.is(diagramsChanged)));
            const { viewport } = update.view;
            const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
            if (!diagramChange && parsedLength(syntaxTree(update.state)) < viewport.to
                && decoratedTo >= viewport.to) {
                // A key leaves the chunk it edits to the background parse: until that is done,
                // the buttons stay where they were, moved along with the edit. Typing at the end
                // of the page moves the end of the viewport too, so that alone is no reason to
                // build them again from a tree that lacks the edited chunk.
                this.decorations = this.decorations.map(update.changes);
                this.decoratedTo = decoratedTo;
            } else if (update.docChanged || update.viewportChanged || diagramChange
                       || syntaxTree(update.startState) !== syntaxTree(update.state)) {
                this.decorations = blockDecorations(update.view);
                this.decoratedTo = viewport.to;
            }
        }
    },
    { decorations: (plugin) => plugin.decorations });

// ---- parsing in the background -------------------------------------------------------------

// Until the whole text is parsed, one slice of parsing after another, a timer apart, so that typing
// and scrolling get their turn in between.
const backgroundParse = ViewPlugin.fromClass(class {
    constructor(view) {
        this.view = view;
        this.timer = null;
        this.schedule();
    }
    update() {
        this.schedule();
    }
    schedule() {
        if (this.timer !== null || syntaxTreeAvailable(this.view.state))
            return;
        this.timer = setTimeout(() => {
            this.timer = null;
            const { state } = this.view;
            const tree = parseSlice(state, PARSE_SLICE_MS);
            const field = state.field(Language.state);
            // The new tree goes to the view as the library's own idle-time parse hands it over,
            // without an update that would parse again.
            if (tree && tree !== field.tree)
                this.view.dispatch({ effects: Language.setState.of(new field.constructor(field.context)) });
            this.schedule();
        }, 0);
    }
    destroy() {
        clearTimeout(this.timer);
    }
});

// ---- looks ---------------------------------------------------------------------------------

const markdownStyle = HighlightStyle.define([
    { tag: tags.heading1, fontSize: '1.6em', fontWeight: 'bold' },
    { tag: tags.heading2, fontSize: '1.4em', fontWeight: 'bold' },
    { tag: tags.heading3, fontSize: '1.2em', fontWeight: 'bold' },
    { tag: [tags.heading4, tags.heading5, tags.heading6], fontWeight: 'bold' },
    { tag: tags.emphasis, fontStyle: 'italic' },
    { tag: tags.strong, fontWeight: 'bold' },
    { tag: tags.strikethrough, textDecoration: 'line-through' },
    { tag: [tags.link, tags.url], color: 'LinkText', textDecoration: 'underline' },
    { tag: tags.monospace, fontFamily: 'ui-monospace, monospace', fontSize: '0.92em' },
    { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], opacity: '0.55' },
]);

const sharedTheme = EditorView.theme({
    '&': { height: '100%', backgroundColor: 'transparent' },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.55' },
    '.cm-content': { padding: '16px 20px', caretColor: 'CanvasText' },
    '.hl-comment': { backgroundColor: 'rgba(255, 204, 0, 0.35)', cursor: 'pointer',
                     borderBottom: '2px solid rgba(230, 170, 0, 0.9)' },
    '.hl-comment-resolved': { backgroundColor: 'rgba(128, 128, 128, 0.15)',
                              borderBottom: '1px dashed rgba(128, 128, 128, 0.8)' },
    '.hl-copy': { marginLeft: '12px', font: '12px system-ui, sans-serif', padding: '1px 8px',
                  minWidth: '60px', textAlign: 'center',
                  borderRadius: '5px', border: '1px solid rgba(128, 128, 128, 0.5)',
                  background: 'rgba(128, 128, 128, 0.12)', color: 'inherit', cursor: 'pointer' },
    '.hl-diagram': { display: 'block', padding: '6px 0', textAlign: 'center' },
    '.hl-diagram img': { display: 'block', margin: '0 auto', maxWidth: '100%', height: 'auto' },
    '.hl-diagram-failed': { opacity: '0.6', fontStyle: 'italic' },
});

const rawTheme = EditorView.theme({
    '.cm-scroller': { fontFamily: 'ui-monospace, monospace', fontSize: '13px' },
});

function modeExtensions(isRaw = raw) {
    return isRaw ? [Prec.high(rawTheme)] : [chunkedHighlighting(markdownStyle), blockWidgets];
}

function editableExtensions(isEditable = editable) {
    return [EditorView.editable.of(isEditable), EditorState.readOnly.of(!isEditable)];
}

const modeSlot = new Compartment();
const editableSlot = new Compartment();
const languageSlot = new Compartment();

// HTML inside Markdown (parsed as HTML, its tags closed as they are typed), set up once the first
// page shows: its parsers are a large part of this script's start.
let htmlSupport = null;
let htmlRequested = false;

function languageExtensions() {
    return baseExtensions(htmlSupport);
}

function loadHtml() {
    if (htmlRequested)
        return;
    htmlRequested = true;
    idle(() => import('@codemirror/lang-html').then(({ html }) => {
        htmlSupport = html({ matchClosingTags: false });
        // The text is parsed again with HTML; what is on screen within the budget a page's
        // opening has, so that its looks don't change.
        withParseBudget(PARSE_SLICE_MS, () => view.dispatch({
            effects: languageSlot.reconfigure(languageExtensions()),
        }));
    }));
}

// ---- messages ------------------------------------------------------------------------------

function currentPosition() {
    const { anchor, head } = view.state.selection.main;
    return cleanPosition(anchor, head, view.scrollDOM.scrollTop);
}

function postPending() {
    clearTimeout(batchTimer);
    batchTimer = null;
    const batch = composer.take();
    if (batch)
        post(batch);
}

function schedulePosition() {
    if (composer.token === null)
        return;
    clearTimeout(positionTimer);
    positionTimer = setTimeout(() => {
        positionTimer = null;
        if (composer.token !== null)
            post({ kind: 'position', token: composer.token, position: currentPosition() });
    }, POSITION_DELAY_MS);
}

function lastPosted() {
    return { token: composer.token, sequence: composer.sequence };
}

function save() {
    postPending();
    post({ kind: 'save' });
    return true;
}

const reporting = EditorView.updateListener.of((update) => {
    // The warm-up's view says nothing.
    if (update.view !== view)
        return;
    if (update.docChanged && editable && composer.token !== null) {
        composer.add(update.changes);
        if (batchTimer === null)
            batchTimer = setTimeout(postPending, BATCH_DELAY_MS);
    }
    if (update.docChanged || update.selectionSet)
        schedulePosition();
    if (update.focusChanged && !update.view.hasFocus && composer.token !== null) {
        postPending();
        post({ kind: 'blur', token: composer.token, position: currentPosition() });
    }
});

const gestures = EditorView.domEventHandlers({
    mousedown(event, v) {
        if (event.button !== 0)
            return false;
        if (event.ctrlKey || event.metaKey) {
            const pos = v.posAtCoords({ x: event.clientX, y: event.clientY });
            // The link's own text is parsed whatever the time it takes.
            const href = pos === null ? null
                                      : withParseBudget(Infinity, () => linkAt(v.state, pos));
            if (href !== null && event.isTrusted && composer.token !== null) {
                event.preventDefault();
                post({ kind: 'link', token: composer.token, href });
                return true;
            }
            return false;
        }
        return false;
    },
    click(event) {
        const mark = event.target instanceof Element ? event.target.closest('[data-comment-id]')
                                                     : null;
        if (mark && event.isTrusted && !event.ctrlKey && composer.token !== null)
            post({ kind: 'comment', token: composer.token, id: mark.getAttribute('data-comment-id') });
        return false;
    },
});

// Links never navigate, whatever the page holds.
document.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('a'))
        e.preventDefault();
}, true);

function extensions(isRaw = raw, isEditable = editable) {
    return [
        languageSlot.of(languageExtensions()),
        backgroundParse,
        history(),
        drawSelection(),
        // A "\r" stays in the text but is not drawn.
        highlightSpecialChars({
            render(code, description, placeholder) {
                const span = document.createElement('span');
                if (code !== 13) {
                    span.textContent = placeholder;
                    span.className = 'cm-specialChar';
                    span.title = description ?? '';
                }
                return span;
            },
        }),
        EditorView.lineWrapping,
        keymap.of([{ key: 'Mod-s', run: save, preventDefault: true },
                   ...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
        marksField,
        modeSlot.of(modeExtensions(isRaw)),
        editableSlot.of(editableExtensions(isEditable)),
        sharedTheme,
        reporting,
        gestures,
    ];
}

setTaskParseBudget(0);

const view = new EditorView({
    state: EditorState.create({ doc: '', extensions: extensions() }),
    parent: document.getElementById('editor') ?? document.body,
});

// The first edit of a page runs much code for the first time, which the engine compiles then: on
// a long page that first key took about 10 ms more than any later one. A hidden view of its own
// edits a sample page after the first page is shown, one short step per idle moment: the work
// delays neither the start nor a key by more than a step.
let warmUpStarted = false;

function warmUp() {
    if (warmUpStarted)
        return;
    warmUpStarted = true;
    const block = '## Heading\n\nSome *emphasis*, **strong** text, `code` and a [link](https://example.com).\n\n'
        + '- an item\n- another\n\n> a quote\n\n```js\nconst x = 1;\n```\n\n';
    // Long enough for the tree to group its chunks, and parsed whole (by the background parse, as
    // a page is): the edits then take the paths that typing on such a page takes.
    const sample = block.repeat(400);
    const host = document.createElement('div');
    host.setAttribute('aria-hidden', 'true');
    // Laid out like the editor, where nothing sees it or reaches it; in a shadow root of its own,
    // so that no query of the document finds its elements.
    host.style.cssText = 'position:fixed;inset:0;visibility:hidden;pointer-events:none;'
        + 'overflow:hidden;contain:strict';
    const root = host.attachShadow({ mode: 'closed' });
    let sampleView = null;
    const steps = [() => {
        document.body.appendChild(host);
        sampleView = withParseBudget(PARSE_SLICE_MS, () => new EditorView({
            state: EditorState.create({ doc: sample, extensions: extensions(false, true) }),
            parent: root,
        }));
    }];
    for (const at of [sample.length, sample.length >> 1, 3]) {
        for (let i = 0; i < 3; ++i) {
            steps.push(() => sampleView.dispatch({
                changes: { from: at + i, insert: 'a' }, selection: { anchor: at + i + 1 },
                userEvent: 'input.type',
            }));
        }
        steps.push(() => sampleView.dispatch({
            changes: { from: at + 2, to: at + 3 }, userEvent: 'delete.backward',
        }));
        steps.push(() => sampleView.dispatch({
            changes: { from: at + 2, insert: '\n' }, userEvent: 'input',
        }));
    }
    steps.push(() => {
        undo(sampleView);
        sampleView.destroy();
        host.remove();
    });
    const next = () => {
        // The edits wait for the whole sample to be parsed.
        if (sampleView !== null && !syntaxTreeAvailable(sampleView.state)) {
            idle(next);
            return;
        }
        steps.shift()();
        if (steps.length > 0)
            idle(next);
    };
    idle(next);
}

// In the page's idle time, but within half a second whatever else runs.
function idle(f) {
    requestIdleCallback(f, { timeout: 500 });
}

view.scrollDOM.addEventListener('scroll', () => {
    if (quietScrollTop !== null && Math.abs(view.scrollDOM.scrollTop - quietScrollTop) < 1) {
        quietScrollTop = null;
        return;
    }
    schedulePosition();
}, { passive: true });

function open(payload) {
    const previous = composer.token;
    if (previous !== null) {
        postPending();
        post({ kind: 'position', token: previous, position: currentPosition() });
    }
    clearTimeout(batchTimer);
    clearTimeout(positionTimer);
    batchTimer = positionTimer = null;
    diagrams.clearWaiting();

    const body = typeof payload?.body === 'string' ? payload.body : '';
    raw = payload?.raw === true;
    editable = payload?.editable === true;
    composer.reset(typeof payload?.token === 'string' ? payload.token : null);
    const position = clampPosition(payload?.position, body.length);
    withParseBudget(PARSE_SLICE_MS, () => view.setState(EditorState.create({
        doc: body,
        selection: position ? EditorSelection.single(position.anchor, position.head) : undefined,
        extensions: extensions(),
    })));
    quietScrollTop = null;
    if (position && position.scrollTop > 0) {
        view.requestMeasure({
            read() {},
            write() {
                quietScrollTop = position.scrollTop;
                view.scrollDOM.scrollTop = position.scrollTop;
                if (Math.abs(view.scrollDOM.scrollTop - position.scrollTop) >= 1)
                    quietScrollTop = view.scrollDOM.scrollTop;
            },
        });
    }
    loadHtml();
    warmUp();
}

function configure(nextRaw, nextEditable) {
    raw = nextRaw === true;
    editable = nextEditable === true;
    view.dispatch({ effects: [modeSlot.reconfigure(modeExtensions()),
                              editableSlot.reconfigure(editableExtensions())] });
}

function replace(text) {
    postPending();
    // Read-only, nothing is replaced and there is no batch to wait for.
    if (!editable || typeof text !== 'string' || composer.token === null)
        return null;
    const change = minimalReplacement(view.state.doc.toString(), text);
    if (change.from !== change.to || change.insert.length > 0) {
        view.dispatch({ changes: change, userEvent: 'input.replace' });
        postPending();
    }
    return lastPosted();
}

function comments(payload) {
    if (!payload || payload.token !== composer.token || composer.token === null)
        return;
    const list = mapMarks(payload.marks, composer.changesSince(payload.sequence), view.state.doc);
    view.dispatch({ effects: setMarks.of(list) });
}

function revealComment(payload) {
    if (!payload || payload.token !== composer.token || composer.token === null)
        return;
    const range = revealRange(view.state.field(marksField).list, payload.id, payload.quote,
                              view.state.doc);
    if (range === null)
        return;
    view.dispatch({ selection: EditorSelection.single(range.from, range.to),
                    effects: EditorView.scrollIntoView(range.from, { y: 'center' }) });
}

function diagram(answer) {
    if (diagrams.answer(answer, composer.token))
        view.dispatch({ effects: diagramsChanged.of(null) });
}

window.holletEditor = {
    open,
    configure,
    flush() {
        postPending();
        return lastPosted();
    },
    undo() {
        undo(view);
    },
    redo() {
        redo(view);
    },
    // The Edit menu's Select All and Delete.
    selectAll() {
        selectWholePage(view);
    },
    deleteSelection() {
        if (!view.state.readOnly && !view.state.selection.ranges.every((r) => r.empty))
            view.dispatch(view.state.replaceSelection(''),
                          { userEvent: 'delete.selection', scrollIntoView: true });
    },
    replace,
    comments,
    revealComment,
    selectedPassage: () => selectedPassage(view.state, composer.token),
    diagram,
};

post({ kind: 'ready' });
// Without a page to show, the warm-up and HTML wait a little for one all the same.
setTimeout(() => {
    loadHtml();
    warmUp();
}, 1000);
