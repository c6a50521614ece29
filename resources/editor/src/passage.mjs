// The passage a comment may be made on: a non-empty selection of at most 4,000 UTF-16 units.

export const PASSAGE_LIMIT = 4000;

export function selectedPassage(state, token) {
    if (token === null)
        return null;
    const { anchor, head } = state.selection.main;
    const start = Math.min(anchor, head);
    const end = Math.max(anchor, head);
    if (end === start || end - start > PASSAGE_LIMIT)
        return null;
    return { token, start, quote: state.doc.sliceString(start, end) };
}

// A reading position the page can report: whole offsets not below 0 and a finite scrollTop.
export function cleanPosition(anchor, head, scrollTop) {
    const whole = (n) => (Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0);
    return {
        anchor: whole(anchor),
        head: whole(head),
        scrollTop: Number.isFinite(scrollTop) ? Math.max(0, scrollTop) : 0,
    };
}

// A restored position, clamped into a text of `length` units.
export function clampPosition(position, length) {
    if (!position || typeof position !== 'object')
        return null;
    const clamp = (n) => (Number.isFinite(n) ? Math.min(Math.max(0, Math.round(n)), length) : 0);
    return {
        anchor: clamp(position.anchor),
        head: clamp(position.head),
        scrollTop: Number.isFinite(position.scrollTop) ? Math.max(0, position.scrollTop) : 0,
    };
}
