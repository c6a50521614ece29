// Comment marks: the host sends starts counted against its buffer at some sequence; they are
// carried over the edits made since, and a mark is kept only where the text still is the quote.

export function mapMarks(marks, changeSets, doc) {
    if (!Array.isArray(marks) || changeSets === null)
        return [];
    const kept = [];
    for (const mark of marks) {
        if (!mark || typeof mark.id !== 'string' || typeof mark.quote !== 'string'
            || mark.quote.length === 0 || !Number.isInteger(mark.start) || mark.start < 0)
            continue;
        let start = mark.start;
        let lost = false;
        for (const changes of changeSets) {
            if (start > changes.length) {
                lost = true;
                break;
            }
            start = changes.mapPos(start, 1);
        }
        if (lost)
            continue;
        const end = start + mark.quote.length;
        if (end > doc.length || doc.sliceString(start, end) !== mark.quote)
            continue;
        kept.push({ id: mark.id, from: start, to: end, resolved: mark.resolved === true });
    }
    return kept;
}

// Where to reveal a comment: its mark when one is drawn, else the first place the quote occurs.
export function revealRange(drawn, id, quote, doc) {
    const mark = drawn.find((m) => m.id === id);
    if (mark)
        return { from: mark.from, to: mark.to };
    if (typeof quote !== 'string' || quote.length === 0)
        return null;
    const at = doc.toString().indexOf(quote);
    return at < 0 ? null : { from: at, to: at + quote.length };
}
