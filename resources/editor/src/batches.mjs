// Change batches: every edit since the last post, composed into one ChangeSet, and the record of
// the batches already posted so that comment marks sent against an older sequence can be mapped.

const KEPT_BATCHES = 2000;

export function changeList(changes) {
    const list = [];
    changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
        list.push({ from: fromA, to: toA, insert: inserted.toString() });
    });
    return list;
}

export class BatchComposer {
    constructor() {
        this.token = null;
        this.sequence = 0;
        this.pending = null;
        this.posted = [];
    }

    // A new opening: a fresh token, numbering from 1 again, nothing pending.
    reset(token) {
        this.token = token;
        this.sequence = 0;
        this.pending = null;
        this.posted = [];
    }

    add(changes) {
        if (this.token === null || changes.empty)
            return;
        this.pending = this.pending ? this.pending.compose(changes) : changes;
    }

    hasPending() {
        return this.pending !== null;
    }

    // The pending batch as the "change" message, or null when nothing is pending.
    take() {
        if (this.pending === null)
            return null;
        const changes = this.pending;
        this.pending = null;
        this.sequence += 1;
        this.posted.push({ sequence: this.sequence, changes });
        if (this.posted.length > KEPT_BATCHES)
            this.posted.splice(0, this.posted.length - KEPT_BATCHES);
        return {
            kind: 'change',
            token: this.token,
            sequence: this.sequence,
            changes: changeList(changes),
        };
    }

    // The changes made to the text since the host's buffer stood at `sequence`: the batches
    // posted after it, then what is still pending. Null when that history is no longer kept.
    changesSince(sequence) {
        if (!Number.isInteger(sequence) || sequence < 0 || sequence > this.sequence)
            return null;
        const later = this.posted.filter((batch) => batch.sequence > sequence);
        if (later.length !== this.sequence - sequence)
            return null;
        const list = later.map((batch) => batch.changes);
        if (this.pending)
            list.push(this.pending);
        return list;
    }
}

// The smallest single replacement that turns `before` into `after`, never splitting a
// surrogate pair, so that marks and the selection outside the changed middle survive.
export function minimalReplacement(before, after) {
    const limit = Math.min(before.length, after.length);
    let start = 0;
    while (start < limit && before.charCodeAt(start) === after.charCodeAt(start))
        start++;
    if (start > 0 && isHighSurrogate(before.charCodeAt(start - 1)))
        start--;
    let end = 0;
    while (end < limit - start
           && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end))
        end++;
    if (end > 0 && isLowSurrogate(before.charCodeAt(before.length - end)))
        end--;
    return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}

function isHighSurrogate(code) {
    return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code) {
    return code >= 0xdc00 && code <= 0xdfff;
}
