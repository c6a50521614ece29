/*
 * Holds the fixed list that pairs core method names with the records their replies are read as,
 * and offers it in two forms. One accessor exposes the rows as they stand, repeated names
 * included; the other reduces them to a list of distinct names. Both read the same constant array,
 * so a row added there shows up in each without further change, and no call has to come first.
 */
#include "methodtable.h"

#include <array>

namespace {
// The array's length is deduced from the rows. Result types are plain text, with words such as
// "optional" or "list of" inside the string, so the compiler doesn't notice a misspelt or renamed
// record.
constexpr std::array kMethods = std::to_array<CoreMethod>({
    {"snapshot", "Snapshot"},
    {"snapshot.nodes", "further nodes of a Snapshot"},
    {"search", "SearchResult"},
    {"hollet.open", "Created"},
    {"hollet.scan", "ResultOK"},
    {"page.read", "Document"},
    {"page.read", "HolletNode"},
    {"page.create", "Created"},
    {"page.update", "Document"},
    {"page.checkpoint", "optional ResultOK"},
    {"page.moveMany", "list of Document"},
    {"page.trash", "ResultOK"},
    {"page.restore", "ResultOK"},
    {"page.history", "list of RevisionInfo"},
    {"history.retention", "HistoryRetention"},
    {"history.configure", "optional HistoryRetention"},
    {"notes.ensure", "Created"},
    {"properties.read", "DocumentProperties"},
    {"properties.details", "PropertyDetails"},
    {"workflow.apply", "SavedProperties"},
    {"workflow.apply", "ResultOK"},
    {"source.attach", "Created"},
    {"source.reconnect", "ResultOK"},
    {"source.detach", "ResultOK"},
    {"source.archive", "ResultOK"},
    {"source.refresh", "ResultOK"},
    {"source.retry", "ResultOK"},
    {"source.pause", "ResultOK"},
    {"source.sort", "ResultOK"},
    {"source.location", "Location"},
    {"source.preview", "PreviewImage"},
    {"conflict.read", "Body"},
    {"conflict.keepAsPage", "Created"},
    {"comments.list", "CommentPage"},
    {"comments.add", "Created"},
    {"comments.resolve", "Created"},
    {"sources.candidates", "SourceCandidates"},
    {"sources.status", "SourceStatus"},
    {"sources.status", "optional SourceStatus"},
    {"sources.changes", "list of SourceStatus"},
    {"sources.compare", "SourceComparison"},
    {"review.list", "list of ReviewItem"},
    {"review.read", "ReviewItem"},
    {"review.read", "optional ReviewItem"},
    {"review.markEdit", "ReviewEditPlan"},
    {"review.decide", "ResultOK"},
    {"processing.list", "ProcessingList"},
    {"processing.settings", "ResultOK"},
    {"processing.start", "ResultOK"},
    {"processing.cancel", "ResultOK"},
    {"processing.preview", "ProcessingResult"},
    {"processing.use", "ResultOK"},
    {"processing.history", "list of ProcessingResult"},
    {"processing.result", "ProcessingResult"},
    {"processing.result", "optional ProcessingResult"},
    {"grant.create", "optional GrantCreated"},
    {"grant.update", "ResultOK"},
    {"grant.pause", "ResultOK"},
    {"grant.revoke", "ResultOK"},
    {"mcp.configure", "ResultOK"},
    {"activity.list", "list of ActivityItem"},
    {"connection.activity", "list of ConnectionActivity"},
    {"activity.revision", "optional RevisionInfo"},});
} // namespace

std::span<const CoreMethod> coreMethodTable()
{
    // The span copies nothing; it stays valid because the array lives as long as the program.
    return kMethods;
}

QStringList coreMethodNames()
{
    QStringList names;
    for (const CoreMethod &m : kMethods) {
        const QString name = QString::fromLatin1(m.name);
        // Keeps the first occurrence, so order follows the table: the two "page.read" rows give
        // one entry, between "hollet.scan" and "page.create". The search is linear, which is fine
        // for a table this short.
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}
