/*
 * Turns a decoded snapshot into one line-by-line text that tests can compare as a plain string.
 * The small helpers settle how a single value, an optional or a list prints; node() joins one
 * node's fields into a line, and snapshot() puts the top-level fields first, then the hollets,
 * then the grants. Fields go out by position without names, so both dumps compared must come from
 * the same order of calls. Nothing is sorted: lists that differ only in order dump differently.
 */
#pragma once

// Every field of a decoded snapshot as text, exactly (no canonical equivalence), absent and null
// told apart from empty: two snapshots that dump alike decoded alike.

#include "core/snapshot.h"

#include <QStringList>

namespace SnapshotDump {

// Quotes show where a value begins and ends: a null string gives <null>, an empty one gives "".
inline QString text(const QString &s)
{
    return s.isNull() ? QStringLiteral("<null>") : u'"' + s + u'"';
}
inline QString text(const std::optional<QString> &s)
{
    return s ? text(*s) : QStringLiteral("<none>");
}
inline QString texts(const QList<QString> &list)
{
    // Items are quoted one by one, so an empty list gives [] and a list holding one empty string
    // gives [""].
    QStringList out;
    for (const QString &s : list)
        out.append(text(s));
    return u'[' + out.join(u',') + u']';
}
inline QString texts(const std::optional<QList<QString>> &list)
{
    return list ? texts(*list) : QStringLiteral("<none>");
}
template <class T>
QString number(const std::optional<T> &n)
{
    // Seventeen significant digits tell any two different doubles apart.
    return n ? QString::number(*n, 'g', 17) : QStringLiteral("<none>");
}

inline QString node(const HolletNode &n)
{
    // The sign is added after the position, so negative zero can't pass for zero; -1.5 therefore
    // prints as -1.5-.
    QStringList f{text(n.id),
                  text(n.parent_id),
                  text(n.title),
                  text(n.kind),
                  QString::number(n.position, 'g', 17) + (std::signbit(n.position) ? "-" : ""),
                  QString::number(n.revision),
                  QString::number(n.deleted),
                  text(n.status),
                  text(n.error),
                  text(n.attachment_id),
                  text(n.relative_path),
                  text(n.source_revision),
                  text(n.extracted_source_revision),
                  n.hasChildren ? QString::number(*n.hasChildren) : QStringLiteral("<none>"),
                  text(n.source_id),
                  text(n.notes_id),
                  text(n.properties_error),
                  text(n.source_sort)};
    // Without properties a single marker takes the place of the four fields.
    if (n.properties)
        f << text(n.properties->title) << text(n.properties->description)
          << texts(n.properties->tags) << texts(n.properties->aliases);
    else
        f << QStringLiteral("<no properties>");
    return f.join(u' ');
}

inline QString snapshot(const Snapshot &s)
{
    QStringList out{text(s.version), QString::number(s.port), texts(s.errors),
                    number(s.configuredPort), text(s.httpError)};
    for (const HolletInfo &h : s.hollets) {
        out << QStringLiteral("hollet") << text(h.id) << text(h.name) << text(h.path)
            << number(h.pendingReviews) << number(h.commentGeneration);
        for (const HolletNode &n : h.nodes)
            out << node(n);
        // Joined without a space, as the quotes already part the three texts.
        for (const ConflictInfo &c : h.conflicts)
            out << text(c.id) + text(c.node_id) + text(c.path);
        if (h.attachments)
            for (const FolderWatchState &a : *h.attachments)
                out << text(a.id) + QString::number(a.paused);
    }
    for (const GrantInfo &g : s.grants) {
        out << QStringLiteral("grant") << text(g.id) << text(g.name)
            << QString::number(g.can_write) << QString::number(g.original)
            << QString::number(g.revoked) << number(g.review_content) << number(g.review_sources)
            << number(g.process_enabled) << number(g.review_processing) << texts(g.rights);
        for (const GrantScopeInfo &scope : g.scopes)
            out << text(scope.hollet_id) << text(scope.hollet_name) << texts(scope.root_ids)
                << texts(scope.root_names);
    }
    return out.join(u'\n');
}

} // namespace SnapshotDump
