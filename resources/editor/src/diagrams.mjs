// Diagram requests: one at a time, ids rising for the whole life of the page, answers that do not
// belong to the request in flight ignored, results kept per source and appearance.

export const DIAGRAM_SOURCE_LIMIT = 50000;
const KEPT_RESULTS = 64;

export function isDiagramInfo(info) {
    return typeof info === 'string' && info.trim().toLowerCase() === 'mermaid';
}

export class DiagramQueue {
    constructor(post) {
        this.post = post;
        this.nextId = 1;
        this.inFlight = null;
        this.waiting = [];
        this.results = new Map();
    }

    static key(source, dark) {
        return (dark ? 'd:' : 'l:') + source;
    }

    // The known result: a string (the SVG), false (not rendered) or undefined (not known yet,
    // in which case it is requested).
    lookup(source, dark, token) {
        if (isTooLarge(source))
            return false;
        const key = DiagramQueue.key(source, dark);
        if (this.results.has(key))
            return this.results.get(key);
        if (this.inFlight?.key !== key && !this.waiting.some((w) => w.key === key))
            this.waiting.push({ key, source, dark });
        this.pump(token);
        return undefined;
    }

    // Forget requests not yet sent, for a page that is no longer shown, and the diagrams that
    // were not drawn, so that opening a page again asks for those once more.
    clearWaiting() {
        this.waiting = [];
        for (const [key, svg] of this.results) {
            if (svg === false)
                this.results.delete(key);
        }
    }

    pump(token) {
        if (this.inFlight || this.waiting.length === 0 || token === null)
            return;
        const next = this.waiting.shift();
        this.inFlight = { id: this.nextId++, key: next.key };
        this.post({ kind: 'diagram', token, id: this.inFlight.id, source: next.source,
                    dark: next.dark });
    }

    // The host's answer; true when it was the awaited one.
    answer(reply, token) {
        if (!reply || !this.inFlight || reply.id !== this.inFlight.id)
            return false;
        const svg = typeof reply.svg === 'string' && reply.svg.length > 0 ? reply.svg : false;
        this.results.set(this.inFlight.key, svg);
        if (this.results.size > KEPT_RESULTS)
            this.results.delete(this.results.keys().next().value);
        this.inFlight = null;
        this.pump(token);
        return true;
    }
}

// The SVG as an image address: a Blob of its UTF-8 bytes, so it is never parsed as markup and no
// address length limit applies (a data: address stops at 2 MiB). Release it with releaseDiagram.
export function svgObjectUrl(svg) {
    return URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
}

export const DIAGRAM_FAILED = 'The diagram could not be drawn.';
export const DIAGRAM_TOO_LARGE =
    'This diagram is too large to render. Its source is available below.';

// What stands for a source too long to hand to the host: it is never asked for.
export const TOO_LARGE = Symbol('too large');

export function isTooLarge(source) {
    return source.length > DIAGRAM_SOURCE_LIMIT;
}

// What stands for a diagram in the page: its drawing as an image, at the drawing's own size unless
// the column is narrower (the page's style scales it down), or a short caption when the source is
// too large (TOO_LARGE), when there is no drawing or when the drawing does not load.
export function diagramBox(svg, doc = document) {
    const box = doc.createElement('span');
    box.className = 'hl-diagram';
    const fail = (sentence = DIAGRAM_FAILED) => {
        releaseDiagram(box);
        box.replaceChildren();
        box.textContent = sentence;
        box.classList.add('hl-diagram-failed');
    };
    if (typeof svg !== 'string') {
        fail(svg === TOO_LARGE ? DIAGRAM_TOO_LARGE : DIAGRAM_FAILED);
        return box;
    }
    const img = doc.createElement('img');
    img.alt = 'Diagram';
    img.addEventListener('error', fail);
    box.drawingUrl = svgObjectUrl(svg);
    img.src = box.drawingUrl;
    box.appendChild(img);
    return box;
}

// Gives back the drawing's address once its box has left the page.
export function releaseDiagram(box) {
    if (box.drawingUrl) {
        URL.revokeObjectURL(box.drawingUrl);
        box.drawingUrl = null;
    }
}
