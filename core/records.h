#pragma once

// The small records most core replies decode into: a page's text, its saved revisions, the history
// setting, created ids, file locations, page images, search results and a page's properties.

#include "core/wire.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A page's text at a revision ("page.read", "page.update", and as a list "page.moveMany").
struct Document
{
    QString id;
    QString body;
    qint64 revision = 0;

    static Document decode(const QJsonValue &value);
};

// One saved revision of a page ("page.history", "activity.revision").
struct RevisionInfo
{
    QString id;
    QString body;
    qint64 revision = 0;
    QString reason;
    QString created_at; // kept as the core wrote it

    static RevisionInfo decode(const QJsonValue &value);

    // "12 · Saved · 2024-05-01T10:00:00Z": the history sheet shows the date unchanged.
    QString historyLine() const;
};

// One record of what was done in a workspace ("activity.list").
struct ActivityItem
{
    QString id;
    QString created_at; // kept as the core wrote it; ordered as text
    QString actor_name;
    QString action;
    QString outcome;
    std::optional<QString> node_id;
    std::optional<QString> revision_id;
    std::optional<QString> proposal_id;
    QString detail;

    static ActivityItem decode(const QJsonValue &value);
};

// One record of a change to an agent connection ("connection.activity").
struct ConnectionActivity
{
    QString id;
    QString created_at;
    QString connection_name;
    QString action;
    QString outcome;

    static ConnectionActivity decode(const QJsonValue &value);
};

// How many saved checkpoints per document a workspace keeps; none: all of them.
struct HistoryRetention
{
    std::optional<qint64> limit;

    static HistoryRetention decode(const QJsonValue &value);

    QString statusText() const;
};

// The id of what a command created or touched.
struct Created
{
    QString id;

    static Created decode(const QJsonValue &value);
};

// Where a source document's original lies.
struct Location
{
    QString path;

    static Location decode(const QJsonValue &value);
};

// One page of an original document as an image. "data" is only checked when the image is shown.
struct PreviewImage
{
    QString data;
    QString mimeType;

    static PreviewImage decode(const QJsonValue &value);

    // The image's bytes, or none when "data" is not strict Base64. The format is left to the
    // image decoder; "mimeType" is not consulted.
    std::optional<QByteArray> imageBytes() const;
};

struct SearchItem
{
    QString id;
    QString title;
    QString snippet;

    static SearchItem decode(const QJsonValue &value);
};

struct SearchResult
{
    QList<SearchItem> items; // in the core's order

    static SearchResult decode(const QJsonValue &value);
};

// A page's recorded properties. Absent and empty differ: no "tags" is not "tags": [].
struct DocumentProperties
{
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QList<QString>> tags;
    std::optional<QList<QString>> aliases;

    static DocumentProperties decode(const QJsonValue &value);
    // One key per present field; absent fields are left out, never written as null.
    QJsonObject encode() const;

    // Field by field: canonically equivalent texts are equal, lists in order, absent ≠ empty.
    friend bool operator==(const DocumentProperties &a, const DocumentProperties &b);
};

// One comment on a passage of a page ("comments.list"). Never written back.
struct InlineComment
{
    QString id;
    QString quote; // the passage as it read when the comment was written
    QString message;
    QString actor_name;
    QString actor_kind; // "agent" for an AI agent; anything else is a person
    qint64 revision = 0;
    qint64 resolved = 0;                 // non-zero: resolved
    std::optional<qint64> current_start; // UTF-16 offset in today's text; none: passage changed

    // Every key but "current_start" is required; null "current_start" reads as absent.
    static InlineComment decode(const QJsonValue &value);

    bool isResolved() const { return resolved != 0; }
    bool isAgent() const { return actor_kind == QLatin1String("agent"); }

    bool operator==(const InlineComment &) const = default;
};

// One page of a page's comments ("comments.list"): the revision it describes, its comments in
// the core's order, and where the next page starts (none on the last page).
struct CommentPage
{
    qint64 revision = 0;
    QList<InlineComment> items;
    std::optional<qint64> next_offset;

    static CommentPage decode(const QJsonValue &value);
};
