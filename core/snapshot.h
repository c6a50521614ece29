#pragma once

// The whole state the core reports in reply to "snapshot", and the records nested in it. Field
// names are the core's JSON keys, snake_case included.

#include "core/records.h"
#include "core/wire.h"

#include <QList>
#include <QString>

#include <optional>

// One node of a workspace tree. Its identity is "id". Also the reply of "page.read" when the
// page's current node is needed.
struct HolletNode
{
    QString id;
    std::optional<QString> parent_id; // none: a top-level node
    QString title;
    QString kind;        // "page", "note", "source", "attachment", "folder", or the core's own
    double position = 0; // order among siblings, not necessarily whole
    qint64 revision = 0;
    Wire::Flag deleted = 0;
    QString status; // "ready", "processing", "missing", "failed", "detached", "archived", …
    QString error;  // empty when there is none
    Seldom<QString> attachment_id;
    Seldom<QString> relative_path;
    Seldom<QString> source_revision;
    Seldom<QString> extracted_source_revision;
    std::optional<bool> hasChildren;
    Seldom<QString> source_id;
    Seldom<QString> notes_id;
    Seldom<DocumentProperties> properties;
    Seldom<QString> properties_error;
    Seldom<QString> source_sort; // none reads as "name_asc"

    static HolletNode decode(const QJsonValue &value);

    // Any value but 0 is in the trash.
    bool isDeleted() const { return deleted != 0; }
    QString sourceSort() const;

    // The status line of the open node: shown unless the node is ready without an error.
    bool showsStatusLine() const;
    QString statusLineText() const;
    QString statusLineSymbol() const; // a symbol image name

    // All 19 fields in order; texts compare as canonically equivalent.
    friend bool operator==(const HolletNode &a, const HolletNode &b);
};

// The watch state of one attached folder.
struct FolderWatchState
{
    QString id; // the "attachment" node
    Wire::Flag paused = 0;

    static FolderWatchState decode(const QJsonValue &value);
};

// A page whose file changed on disk outside the application. Identity: "id".
struct ConflictInfo
{
    QString id;
    QString node_id;
    QString path;

    static ConflictInfo decode(const QJsonValue &value);
};

// One open workspace. Identity: "id".
struct HolletInfo
{
    QString id;
    QString name;
    QString path;
    QList<HolletNode> nodes; // flat, deleted nodes included; the tree is made by "parent_id"
    QList<ConflictInfo> conflicts;
    std::optional<QList<FolderWatchState>> attachments; // none: no folder is paused
    std::optional<qint64> pendingReviews;
    std::optional<qint64> commentGeneration; // none reads as 0

    static HolletInfo decode(const QJsonValue &value);

    // The count shown on the Inbox entry and the launcher badge; none when there is nothing to show.
    std::optional<qint64> inboxCount() const;
    qint64 commentCounter() const { return commentGeneration.value_or(0); }
    bool isPaused(const QString &attachmentID) const;
};

// The reach of one connection in one workspace.
struct GrantScopeInfo
{
    QString hollet_id;
    QString hollet_name;
    std::optional<QList<QString>> root_ids; // none: the entire workspace
    QList<QString> root_names;

    static GrantScopeInfo decode(const QJsonValue &value);

    // "Notes · Entire workspace" or "Notes · Selected branches: A, B".
    QString displayText() const;
};

// One agent connection. Identity: "id".
struct GrantInfo
{
    QString id;
    QString name;
    Wire::Flag can_write = 0;
    Wire::Flag original = 0;
    qint64 revoked = 0; // 0: active
    QList<GrantScopeInfo> scopes;
    std::optional<Wire::Flag> review_content;
    std::optional<Wire::Flag> review_sources;
    std::optional<Wire::Flag> process_enabled;
    std::optional<Wire::Flag> review_processing;
    std::optional<QList<QString>> rights; // none reads as no rights

    static GrantInfo decode(const QJsonValue &value);

    bool isActive() const { return revoked == 0; }
    QList<QString> effectiveRights() const { return rights.value_or(QList<QString>()); }

    // The connections list: "review" only for a present 1, "direct" otherwise, absent included.
    static QString reviewLabel(const std::optional<Wire::Flag> &flag);
    QString contentReviewLabel() const { return reviewLabel(review_content); }
    QString sourcesReviewLabel() const { return reviewLabel(review_sources); }

    // How the access editor starts its switches. Content review and processing count only 1;
    // source and processing review count anything but 0, and are on when absent.
    bool startsReviewingContent() const { return review_content == 1; }
    bool startsProcessing() const { return process_enabled == 1; }
    bool startsReviewingSources() const { return !review_sources || *review_sources != 0; }
    bool startsReviewingProcessing() const { return !review_processing || *review_processing != 0; }
};

// The reply of "grant.create". The token is the connection’s secret, issued only this once.
struct GrantCreated
{
    QString id;
    QString token;
    QString url;

    static GrantCreated decode(const QJsonValue &value);
};

// The reply of "snapshot": every workspace with its whole tree, and every connection.
struct Snapshot
{
    QString version;
    qint64 port = 0; // 0: the agents' HTTP endpoint is not listening
    QList<QString> errors;
    QList<HolletInfo> hollets;
    QList<GrantInfo> grants;
    std::optional<qint64> configuredPort;
    std::optional<QString> httpError;

    static Snapshot decode(const QJsonValue &value);

    // "HTTP unavailable", or the endpoint's address.
    QString endpointText() const;
};
