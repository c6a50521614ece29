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
        if (source.length > DIAGRAM_SOURCE_LIMIT)
            return false;
        const key = DiagramQueue.key(source, dark);
        if (this.results.has(key))
            return this.results.get(key);
        if (this.inFlight?.key !== key && !this.waiting.some((w) => w.key === key))
            this.waiting.push({ key, source, dark });
        this.pump(token);
        return undefined;
    }

    // Forget requests not yet sent, for a page that is no longer shown.
    clearWaiting() {
        this.waiting = [];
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

// The SVG as an image address: its UTF-8 bytes in base64, so it is never parsed as markup.
export function svgDataUrl(svg) {
    const bytes = new TextEncoder().encode(svg);
    let binary = '';
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    return 'data:image/svg+xml;base64,' + btoa(binary);
}
