#pragma once

// The records of the review inbox: proposals with their per-edit review plans, the versions of
// source documents that a check relies on, and one side of an edit proposal split into lines.

#include "core/wire.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct HolletNode;

// One checked version of a source document. Read from the core and written back to it.
struct SourceEvidence
{
    QString document_id;
    qint64 revision = 0;
    std::optional<QString> source_revision;
    std::optional<QString> extraction_revision;
    QString content_hash;

    static SourceEvidence decode(const QJsonValue &value);
    // Absent optional fields are left out, never written as null.
    QJsonObject encode() const;
    // Every field; an absent one equals only another absent one.
    bool operator==(const SourceEvidence &) const = default;
};

// The reply of "sources.compare": the two versions of one source that a check compares.
struct SourceComparison
{
    QString document_id;
    QString title;
    QString kind; // "source": the extracted text of a source document
    std::optional<SourceEvidence> before;
    std::optional<SourceEvidence> after;
    std::optional<QString> before_body;
    std::optional<QString> after_body;
    bool baseline_known = false;

    static SourceComparison decode(const QJsonValue &value);
};

// A location on the current page: lines start to end − 1, counted from 0; start == end is the
// point before line start.
struct ReviewPlacement
{
    qint64 start = 0;
    qint64 end = 0;

    static ReviewPlacement decode(const QJsonValue &value);
    // Exactly the keys "start" and "end", both integers.
    QJsonObject encode() const;
    bool operator==(const ReviewPlacement &) const = default;
};

// One changed passage of an edit proposal. Positions index the lines of a ReviewTextSnapshot of
// the matching side. They come from outside: nothing here checks them against the texts, so every
// reader bounds-checks before it indexes.
struct ReviewEditRange
{
    std::optional<qint64> originalStart;
    std::optional<qint64> originalEnd;
    std::optional<bool> conflict;
    std::optional<bool> needsPlacement;
    std::optional<ReviewPlacement> placement;
    qint64 oldStart = 0;
    qint64 oldEnd = 0;
    qint64 newStart = 0;
    qint64 newEnd = 0;
    std::optional<bool> header;
    std::optional<bool> grouped;

    static ReviewEditRange decode(const QJsonValue &value);

    // The optional flags take effect only when true: absent, null and false read alike.
    static bool isSet(const std::optional<bool> &flag) { return flag.value_or(false); }
    bool isConflict() const { return isSet(conflict); }
    bool isNeedsPlacement() const { return isSet(needsPlacement); }
    bool isHeader() const { return isSet(header); }
    bool isGrouped() const { return isSet(grouped); }
};

// The per-edit review state of an edit proposal; every plan comes from the core and replaces the
// previous one whole.
struct ReviewEditPlan
{
    std::optional<QString> stateKey;
    QString key;
    QList<ReviewEditRange> ranges;
    // One per range, by index: true accepted, false rejected, none undecided. Nothing promises
    // that the counts agree; read it through choice().
    QList<std::optional<bool>> choices;

    static ReviewEditPlan decode(const QJsonValue &value);

    // The decision for the range at index; none when undecided or outside the list.
    std::optional<bool> choice(qsizetype index) const;
    // Decided entries (accepted or rejected), and accepted ones.
    qsizetype marked() const;
    qsizetype accepted() const;
};

// One proposed change, from an agent or from document processing.
struct ReviewItem
{
    QString id;
    QString kind;
    QString state;
    QString actor_name;
    std::optional<QString> target_id;
    QString created_at;
    std::optional<QString> before_json;
    std::optional<QString> after_json;
    std::optional<QString> payload;
    QString decision_note;
    std::optional<QString> display_title;
    std::optional<QString> decision_kind;
    std::optional<ReviewEditPlan> edits;
    std::optional<QString> review_status;
    std::optional<QString> newer_proposal_id;
    std::optional<QString> file_path;
    std::optional<QString> destination_directory;
    std::optional<QString> review_message;
    std::optional<QString> original_json;
    std::optional<QString> comparison_basis;
    std::optional<qint64> review_revision;
    std::optional<bool> restart_choices;

    static ReviewItem decode(const QJsonValue &value);

    // The readers below parse their text anew on each call and never fail: unreadable input
    // gives "" or an empty list.

    // The payload's "reason", untrimmed.
    QString reason() const;
    // The payload's "references" in order; an entry that is not a complete version is skipped.
    QList<SourceEvidence> evidence() const;
    // One side (before_json, after_json, …) as labelled header lines, an empty line and the body.
    // Node titles come from nodes, matched by exact id.
    QString display(const std::optional<QString> &side, const QList<HolletNode> &nodes) const;
};

// One side of an edit proposal as lines.
struct ReviewTextSnapshot
{
    QString title;
    QStringList lines;   // the body split at every line feed; a carriage return stays in its line
    QStringList sources; // source node ids; empty when the side lists none

    // None for no text and for a text that is not an object with a text "title" and "body" (and,
    // when present, a list of texts "sources").
    static std::optional<ReviewTextSnapshot> parse(const std::optional<QString> &json);
};
