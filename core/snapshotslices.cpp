/*
 * Fills out a reply line whose node lists were cut short, copying bytes instead of parsing nodes.
 * continued() walks the first line and notes each cut list's token and byte offsets, nodeSlice()
 * takes the bare list contents out of a further reply, and joined() splices those contents in and
 * drops the "nodesNext" members. The offsets count from the start of the first line, so they hold
 * only for those same bytes. Where the strict walk is unsure, the readers return nullopt, never a
 * partial result.
 */
#include "core/snapshotline.h"
#include "core/strictjson.h"

namespace SnapshotLine {

using namespace StrictJson;

// An empty list means nothing is left to fetch; nullopt means the line could not be read with
// certainty.
std::optional<QList<Continuation>> continued(QByteArrayView line)
{
    QList<Continuation> out;
    const char *const base = line.data();
    const auto readResult = [&out, base](Reader &r) {
        r.members([&](QByteArrayView key, const char *) {
            if (key != "hollets") {
                // The argument is the nesting depth, counted toward the limit of 64: the result is
                // 0, its members 1.
                r.skip(1);
                return;
            }
            qsizetype index = 0;
            r.elements([&] {
                Continuation found;
                found.index = index++;
                bool next = false;
                bool nodes = false;
                // Bounds the scan back from "nodesNext", so it can't leave this element.
                const char *open = r.p;
                r.members([&](QByteArrayView member, const char *start) {
                    if (member == "nodes") {
                        if (nodes || r.next() != '[')
                            unsure();
                        nodes = true;
                        const char *list = r.p;
                        r.skip(2);
                        found.nodesClose = r.p - 1 - base;
                        // Only white space between the brackets counts as empty too, so "[ ]" gets
                        // no comma before its first slice.
                        Reader inside(list + 1, r.p - 1);
                        inside.space();
                        found.nodesEmpty = inside.p == inside.e;
                    } else if (member == "nodesNext") {
                        if (next || r.next() != '"')
                            unsure();
                        next = true;
                        found.token = r.string();
                        // The member goes with the comma before it, or the one after it when it
                        // comes first.
                        const char *comma = start;
                        while (comma > open && (comma[-1] == ' ' || comma[-1] == '\n' ||
                                                comma[-1] == '\r' || comma[-1] == '\t'))
                            --comma;
                        // In {"nodes":[1],"nodesNext":"t"} the bracket is at 11 and the range to
                        // drop runs from the comma at 12 to 28, the closing brace.
                        if (comma > open && comma[-1] == ',') {
                            found.nextFrom = comma - 1 - base;
                            found.nextTo = r.p - base;
                        } else {
                            // Looked past, not taken: the walk takes the comma itself.
                            found.nextFrom = start - base;
                            Reader after(r.p, r.e);
                            after.space();
                            found.nextTo =
                                (after.p < after.e && *after.p == ',' ? after.p + 1 : r.p) - base;
                        }
                    } else {
                        r.skip(3);
                    }
                });
                // Checked only after the whole element, as the two members come in either order.
                // Elements without a token are left out but still counted in index.
                if (next) {
                    if (!nodes)
                        unsure();
                    out.append(std::move(found));
                }
            });
        });
    };
    try {
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

// The index is the key under which joined() looks up that list's slices.
std::optional<QList<std::pair<qsizetype, QString>>> continuations(QByteArrayView line)
{
    const std::optional<QList<Continuation>> found = continued(line);
    if (!found)
        return std::nullopt;
    QList<std::pair<qsizetype, QString>> out;
    for (const Continuation &c : *found)
        out.append({c.index, c.token});
    return out;
}

std::optional<NodeSlice> nodeSlice(QByteArrayView line)
{
    std::optional<NodeSlice> out;
    try {
        const auto readResult = [&out](Reader &r) {
            NodeSlice slice;
            bool nodes = false;
            bool next = false;
            r.members([&](QByteArrayView key, const char *) {
                if (key == "nodes") {
                    if (nodes || r.next() != '[')
                        unsure();
                    nodes = true;
                    // Only the list's ends: its nodes are read strictly once, in the joined line.
                    const char *list = r.p;
                    const char *close = closingBracket(list, r.e);
                    if (!close)
                        unsure();
                    // closingBracket() doesn't move the reader; members() must go on after the
                    // bracket.
                    r.p = close + 1;
                    Reader inside(list + 1, close);
                    inside.space();
                    // "[ 1, 2 ]" gives "1, 2", and a blank list gives an empty slice, which
                    // joined() passes over.
                    const char *end = close;
                    while (end > inside.p && (end[-1] == ' ' || end[-1] == '\n' ||
                                              end[-1] == '\r' || end[-1] == '\t'))
                        --end;
                    slice.nodes = QByteArrayView(inside.p, end - inside.p);
                } else if (key == "next") {
                    if (next)
                        unsure();
                    next = true;
                    if (!r.takeNull()) {
                        if (r.next() != '"')
                            unsure();
                        slice.next = r.string();
                    }
                } else {
                    r.skip(1);
                }
            });
            if (!nodes)
                unsure();
            out = std::move(slice);
        };
        // out may already be set here: a missing id or trailing bytes show only after the result
        // was read.
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> joined(QByteArrayView first,
                                 const QHash<qsizetype, QList<QByteArrayView>> &more)
{
    const std::optional<QList<Continuation>> found = continued(first);
    if (!found)
        return std::nullopt;
    return joined(first, *found, more);
}

// continued must come from these very bytes, in line order. more needs every slice, in order:
// "nodesNext" is dropped even where a list has none.
QByteArray joined(QByteArrayView first, const QList<Continuation> &continued,
                  const QHash<qsizetype, QList<QByteArrayView>> &more)
{
    // An upper bound, with one comma per slice, so out never regrows and the block hinted below is
    // the one filled.
    qsizetype size = first.size();
    for (const QList<QByteArrayView> &slices : more)
        for (const QByteArrayView slice : slices)
            size += slice.size() + 1;
    QByteArray out;
    out.reserve(size);
    // Tens of megabytes copied into fresh memory: a fault per small page cost more than the copy.
    fillsWholeSoon(out.constData(), size);
    const char *at = first.data();
    for (const Continuation &c : continued) {
        const char *const nodesClose = first.data() + c.nodesClose;
        const char *const nextFrom = first.data() + c.nextFrom;
        const char *const nextTo = first.data() + c.nextTo;
        // Up to the list's closing bracket, the slices, then on to the "nodesNext" member or
        // past it, whichever the list's end or the member comes first.
        bool empty = c.nodesEmpty;
        const auto appendSlices = [&] {
            for (const QByteArrayView slice : more.value(c.index)) {
                if (slice.isEmpty())
                    continue;
                // An empty list given "1", "" and "2" becomes [1,2].
                if (!empty)
                    out.append(',');
                out.append(slice);
                empty = false;
            }
        };
        if (nodesClose < nextFrom) {
            out.append(at, nodesClose - at);
            appendSlices();
            out.append(nodesClose, nextFrom - nodesClose);
        } else {
            // With the member first, as in {"nodesNext":"t","nodes":[1]}, bytes 1 to 17 are
            // dropped, the slices go in before the bracket at 27 and copying resumes at 28.
            // Resuming at nextTo would copy the list twice.
            out.append(at, nextFrom - at);
            out.append(nextTo, nodesClose - nextTo);
            appendSlices();
            out.append(nodesClose, 1);
            at = nodesClose + 1;
            continue;
        }
        at = nextTo;
    }
    // Without continuations this copies the whole line unchanged.
    out.append(at, first.data() + first.size() - at);
    return out;
}

} // namespace SnapshotLine
