#include "core/snapshotline.h"
#include "core/strictjson.h"

#include <vector>

namespace SnapshotLine {

using namespace StrictJson;

namespace {

// Where a workspace's "nodes" list ends (its closing bracket) and its "nodesNext" member lies,
// found in one walk of a "snapshot" reply line.
struct Continued
{
    qsizetype index = 0;
    const char *nodesClose = nullptr; // the closing bracket of "nodes"
    bool nodesEmpty = true;
    const char *nextFrom = nullptr; // the "nodesNext" member with one comma beside it
    const char *nextTo = nullptr;
    QString token;
};

std::optional<std::vector<Continued>> findContinued(QByteArrayView line)
{
    std::vector<Continued> out;
    const auto readResult = [&out](Reader &r) {
        r.members([&](QByteArrayView key, const char *) {
            if (key != "hollets") {
                r.skip(1);
                return;
            }
            qsizetype index = 0;
            r.elements([&] {
                Continued found;
                found.index = index++;
                bool nodes = false;
                const char *open = r.p;
                r.members([&](QByteArrayView member, const char *start) {
                    if (member == "nodes") {
                        if (nodes || r.next() != '[')
                            unsure();
                        nodes = true;
                        const char *list = r.p;
                        r.skip(2);
                        found.nodesClose = r.p - 1;
                        Reader inside(list + 1, found.nodesClose);
                        inside.space();
                        found.nodesEmpty = inside.p == inside.e;
                    } else if (member == "nodesNext") {
                        if (found.nextFrom || r.next() != '"')
                            unsure();
                        found.token = r.string();
                        // The member goes with the comma before it, or the one after it when it
                        // comes first.
                        const char *comma = start;
                        while (comma > open && (comma[-1] == ' ' || comma[-1] == '\n' ||
                                                comma[-1] == '\r' || comma[-1] == '\t'))
                            --comma;
                        if (comma > open && comma[-1] == ',') {
                            found.nextFrom = comma - 1;
                            found.nextTo = r.p;
                        } else {
                            // Looked past, not taken: the walk takes the comma itself.
                            found.nextFrom = start;
                            Reader after(r.p, r.e);
                            after.space();
                            found.nextTo = after.p < after.e && *after.p == ',' ? after.p + 1 : r.p;
                        }
                    } else {
                        r.skip(3);
                    }
                });
                if (found.nextFrom) {
                    if (!nodes)
                        unsure();
                    out.push_back(std::move(found));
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

} // namespace

std::optional<QList<std::pair<qsizetype, QString>>> continuations(QByteArrayView line)
{
    const std::optional<std::vector<Continued>> found = findContinued(line);
    if (!found)
        return std::nullopt;
    QList<std::pair<qsizetype, QString>> out;
    for (const Continued &c : *found)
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
                    const char *list = r.p;
                    r.skip(1);
                    Reader inside(list + 1, r.p - 1);
                    inside.space();
                    const char *end = r.p - 1;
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
    const std::optional<std::vector<Continued>> found = findContinued(first);
    if (!found)
        return std::nullopt;
    qsizetype size = first.size();
    for (const QList<QByteArrayView> &slices : more)
        for (const QByteArrayView slice : slices)
            size += slice.size() + 1;
    QByteArray out;
    out.reserve(size);
    const char *at = first.data();
    for (const Continued &c : *found) {
        // Up to the list's closing bracket, the slices, then on to the "nodesNext" member or
        // past it, whichever the list's end or the member comes first.
        bool empty = c.nodesEmpty;
        const auto appendSlices = [&] {
            for (const QByteArrayView slice : more.value(c.index)) {
                if (slice.isEmpty())
                    continue;
                if (!empty)
                    out.append(',');
                out.append(slice);
                empty = false;
            }
        };
        if (c.nodesClose < c.nextFrom) {
            out.append(at, c.nodesClose - at);
            appendSlices();
            out.append(c.nodesClose, c.nextFrom - c.nodesClose);
        } else {
            out.append(at, c.nextFrom - at);
            out.append(c.nextTo, c.nodesClose - c.nextTo);
            appendSlices();
            out.append(c.nodesClose, 1);
            at = c.nodesClose + 1;
            continue;
        }
        at = c.nextTo;
    }
    out.append(at, first.data() + first.size() - at);
    return out;
}

} // namespace SnapshotLine
