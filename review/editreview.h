#pragma once

#include "core/reviewrecords.h"
#include "core/snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The walk through an edit plan's ranges, shared by the edit review and the three-way review.
namespace EditReview {

// The first undecided range, or 0 when every range is decided.
int firstUndecided(const ReviewEditPlan &plan);

// Where the focus goes once a mark at `index` stored `reply`: the first undecided range after
// `index`, else the first undecided one; none when every range is decided (the focus stays).
std::optional<int> focusAfterMark(const ReviewEditPlan &reply, int index);

// Where a range lies: "Line 4", "Original line 2", "Document title and properties", …
QString location(const ReviewEditRange &range);

// The decision shown for a range: its choice, or for an undecided one what the proposal's
// outcome implies (none while it is pending).
struct Decision
{
    QString text;   // "Accepted", "Applied" or "Rejected"
    QString symbol; // "checkmark" or "xmark"
};
std::optional<Decision> decision(const ReviewItem &item, const ReviewEditPlan &plan, int index);

// One row of a passage: its sign ("−", "+" or " ") and its text as shown (an empty line is one
// space, a carriage return "␍").
struct Row
{
    QString sign;
    QString text;
    bool operator==(const Row &) const = default;
};
QString shown(const QString &line);

// The focused range's lines with their context from the before side: `above` and `below` lines
// at most, never into a neighbouring range. A range whose bounds do not fit the texts or its
// neighbours (plans come from outside) has no rows.
struct Passage
{
    QList<Row> rows;
    bool moreAbove = false;
    bool moreBelow = false;
};
Passage passage(const ReviewEditPlan &plan, int index, const ReviewTextSnapshot &old,
                const ReviewTextSnapshot &proposed, int above, int below);

} // namespace EditReview

// The tracked sources a proposal removes and adds; order and repeats of each side are kept.
struct ReviewSourceChanges
{
    QStringList removed; // on the before side only, in its order
    QStringList added;   // on the proposed side only, in its order

    ReviewSourceChanges(const QStringList &before, const QStringList &proposed);
    bool isEmpty() const { return removed.isEmpty() && added.isEmpty(); }
};

namespace EditReview {

// What the decision does or did with the source changes.
QString sourceOutcome(const ReviewItem &item);
// The title of the node with that id, whatever its kind or trash mark; "Unavailable source".
QString sourceTitle(const QString &id, const QList<HolletNode> &nodes);

} // namespace EditReview
